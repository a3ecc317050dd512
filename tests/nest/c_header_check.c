/* Built as C: the public header must stay usable from C callers. */
#include "nest.h"

int nest_c_header_check(void) {
    NE_SetKey("key");
    NE_SetAlgorithm(NE_TWOFISH + 256);
    const char* text = NE_EncryptString("text");
    NE_SetAlgorithm(NE_BLOWFISH);
    return text != 0 && text[0] != '\0' && NE_LastError()[0] == '\0';
}
