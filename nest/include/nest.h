#pragma once
/*
 * nest: encryption of whole files and short texts with a pass phrase, and random passwords.
 *
 * Texts are zero-terminated byte strings; a null pointer counts as the empty text.
 * Booleans are 1 (true) and 0 (false).
 *
 * The key and the algorithm are library-wide: a key set by one caller is the key of the next
 * call from any thread. Callers that share the library hold one lock around each sequence of
 * NE_SetKey, the call, and the copy of a returned text.
 */

#include <stdint.h>

#if defined(NEST_BUILDING)
#define NEST_EXPORT __attribute__((visibility("default")))
#else
#define NEST_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Algorithm numbers for NE_SetAlgorithm. */
enum { NE_BLOWFISH = 0, NE_CAST128 = 1, NE_GOST = 2, NE_RIJNDAEL = 3, NE_TWOFISH = 4 };

/* Copies the text into the library's key. */
NEST_EXPORT void NE_SetKey(const char* key);

/* Keeps the low eight bits of the argument as the library's algorithm (initially NE_BLOWFISH). */
NEST_EXPORT void NE_SetAlgorithm(int32_t algorithm);

/* Encrypts the source file into the destination file, which is replaced. Returns 1 on success. */
NEST_EXPORT int32_t NE_Encrypt(const char* source, const char* destination);

/* Decrypts a file written by NE_Encrypt with the same key and algorithm. Returns 1 on success;
 * on a wrong key the destination is left empty and 0 is returned. */
NEST_EXPORT int32_t NE_Decrypt(const char* source, const char* destination);

/* The Base64 text of the encrypted text, or the empty text on failure. The result is owned by
 * the library and stays valid until the next NE_EncryptString or NE_DecryptString call. */
NEST_EXPORT const char* NE_EncryptString(const char* text);

/* The plain text of an NE_EncryptString result, or the empty text on failure. Ownership as for
 * NE_EncryptString. */
NEST_EXPORT const char* NE_DecryptString(const char* text);

/* A random password of 3 to 15 characters starting with an upper-case letter; with_digit adds at
 * least one digit, mixed_case keeps lower-case letters. Returns the empty text for a length outside
 * 3 to 15. The result stays valid until the calling thread's next NE_GeneratePwd call. */
NEST_EXPORT const char* NE_GeneratePwd(int32_t length, int32_t with_digit, int32_t mixed_case);

/* Why the calling thread's last failed call failed ("" after a success): one line naming the
 * file or input concerned. Valid until the thread's next call into the library. */
NEST_EXPORT const char* NE_LastError(void);

#ifdef __cplusplus
}
#endif
