/* snapdiff: records which files a list of masks matches (with last-write time and size) in a
 * snapshot file, and later reports the files that are new, changed or gone since then.
 * Texts are zero-terminated UTF-8. The functions keep no shared state and may be called from
 * any thread. */
#pragma once

#if defined(SNAPDIFF_BUILDING)
#define SNAPDIFF_EXPORT __attribute__((visibility("default")))
#else
#define SNAPDIFF_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of SD_CreateSnapShot. */
enum {
    SD_OK = 0,
    SD_ERROR_ARGUMENT = 1, /* a null argument or an empty snapshot file name */
    SD_ERROR_LIST = 2,     /* a folder or file named by the mask list could not be read */
    SD_ERROR_READ = 3,     /* the earlier snapshot file could not be read */
    SD_ERROR_WRITE = 4,    /* the snapshot file could not be written */
    SD_ERROR_INTERNAL = 5  /* out of memory or another unexpected failure */
};

/* Writes (creates or replaces) snapshotFile with one line per file matched by masks, a list
 * of "folder/pattern" entries separated by ";". Returns SD_OK or an error code; on failure
 * an existing snapshot file is left as it was. */
SNAPDIFF_EXPORT int SD_CreateSnapShot(const char* masks, const char* snapshotFile);

/* Compares the files matched by masks now with snapshotFile (written earlier by
 * SD_CreateSnapShot, which this call does not update). Returns the change list ("N=", "C="
 * and "D=" lines, each ended by CR LF; empty when nothing differs), to be released with
 * SD_FreeText, or NULL on failure. */
SNAPDIFF_EXPORT char* SD_DetectChanges(const char* masks, const char* snapshotFile);

/* Releases a text returned by SD_DetectChanges; NULL is allowed. */
SNAPDIFF_EXPORT void SD_FreeText(char* text);

/* Message of the last failed call on the calling thread ("" after a successful call). It
 * names the file or folder concerned and stays valid until the thread's next SD_ call. */
SNAPDIFF_EXPORT const char* SD_LastError(void);

#ifdef __cplusplus
}
#endif
