/* Parsing of link-layer addresses. */
#ifndef KOVRA_NET_UTILS_H
#define KOVRA_NET_UTILS_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
bool mac_pton(const char *s, u8 *mac);
KOVRA_END_DECLS

#endif
