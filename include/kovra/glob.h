/* Shell-style glob matching of whole strings. */
#ifndef KOVRA_GLOB_H
#define KOVRA_GLOB_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
__pure bool glob_match(char const *pat, char const *str);
KOVRA_END_DECLS

#endif
