/* Raw IPv4 sockets, as the family meets them. */
#ifndef KOVRA_RAW_H
#define KOVRA_RAW_H

#include <kovra/types.h>

struct proto;

KOVRA_BEGIN_DECLS
extern struct proto raw_prot;
int raw_proc_init(void);
void raw_proc_exit(void);
KOVRA_END_DECLS

#endif
