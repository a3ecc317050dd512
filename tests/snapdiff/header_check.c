/* Compiled as C: the public header must stay usable from C. */
#include "snapdiff.h"

#include <stddef.h>

int snapdiff_header_check(void) {
    SD_FreeText(NULL);
    return SD_LastError() != NULL ? SD_OK : SD_ERROR_INTERNAL;
}
