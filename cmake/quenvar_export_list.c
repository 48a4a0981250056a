/* Run through the C preprocessor only (cmake/QvExportList.cmake): one "qv_export ordinal name
 * bytes return-type" group per entry of QUENVAR_EXPORTS, for CMake to read. */
#include "quenvar/quenvar_exports.h"
#define QV_LIST_ENTRY(ordinal, name, ret, params, bytes) qv_export ordinal name bytes ret
QUENVAR_EXPORTS(QV_LIST_ENTRY)
