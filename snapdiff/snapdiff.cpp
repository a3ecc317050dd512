/*
 * Implements the C entry points, each running its work inside Guard. Guard clears the thread's
 * lastError and passes a snapdiff::Error's own code through; it maps any other exception to
 * SD_ERROR_INTERNAL with a message naming the call. Creating a snapshot streams the listing into a
 * SnapshotWriter and commits it only once every mask is listed. Detecting changes lists the
 * current state into memory and compares it by line name with the stored file.
 */
#include "snapdiff.h"

#include "changes.h"
#include "error.h"
#include "listing.h"
#include "snapshot_file.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace {

thread_local std::string lastError;

// Never throws: a message that cannot be built (out of memory) stays empty.
void SetLastError(std::string_view text, std::string_view suffix = {}) {
    try {
        lastError.assign(text);
        lastError.append(suffix);
    } catch (...) {
        lastError.clear();
    }
}

// Runs body, turning every exception into an error code and the thread's last message.
template <typename Body> int Guard(const char* call, Body body) {
    try {
        lastError.clear();
        body();
        return SD_OK;
    } catch (const snapdiff::Error& error) {
        SetLastError(error.what());
        return error.code();
    } catch (const std::bad_alloc&) {
        // For example, "SD_DetectChanges: out of memory".
        SetLastError(call, ": out of memory");
    } catch (...) {
        SetLastError(call, ": unexpected failure");
    }
    return SD_ERROR_INTERNAL;
}

void RequireArguments(const char* masks, const char* snapshotFile) {
    // An empty mask list is accepted and simply lists nothing; only the snapshot file name must be
    // non-empty.
    if (masks == nullptr) throw snapdiff::Error(SD_ERROR_ARGUMENT, "No mask list given");
    if (snapshotFile == nullptr || *snapshotFile == '\0')
        throw snapdiff::Error(SD_ERROR_ARGUMENT, "No snapshot file name given");
}

} // namespace

extern "C" {

SNAPDIFF_EXPORT int SD_CreateSnapShot(const char* masks, const char* snapshotFile) {
    return Guard("SD_CreateSnapShot", [&] {
        RequireArguments(masks, snapshotFile);
        snapdiff::SnapshotWriter writer(snapshotFile);
        snapdiff::ListMasks(masks, writer);
        // Reached only when listing succeeded; a throw from ListMasks skips the commit.
        writer.Commit();
    });
}

SNAPDIFF_EXPORT char* SD_DetectChanges(const char* masks, const char* snapshotFile) {
    char* result = nullptr;
    // The code Guard returns is dropped: failure shows only as result staying null.
    Guard("SD_DetectChanges", [&] {
        RequireArguments(masks, snapshotFile);
        const std::string oldText = snapdiff::ReadSnapshotFile(snapshotFile);
        // The current state is compared in memory: no temporary snapshot file to collide on.
        snapdiff::SnapshotText current;
        snapdiff::ListMasks(masks, current);
        const std::string changes =
            snapdiff::BuildChangeList(snapdiff::SplitLines(oldText), snapdiff::SplitLines(current.text()));
        // Allocated with malloc to match the free in SD_FreeText; an empty change list still
        // yields a non-null empty text.
        result = static_cast<char*>(std::malloc(changes.size() + 1));
        if (result == nullptr) throw std::bad_alloc();
        std::memcpy(result, changes.c_str(), changes.size() + 1);
    });
    return result;
}

SNAPDIFF_EXPORT void SD_FreeText(char* text) {
    std::free(text);
}

SNAPDIFF_EXPORT const char* SD_LastError(void) {
    return lastError.c_str();
}

} // extern "C"
