/* Ping sockets, as the family meets them. */
#ifndef KOVRA_PING_H
#define KOVRA_PING_H

#include <kovra/types.h>

struct proto;

KOVRA_BEGIN_DECLS
extern struct proto ping_prot;
void ping_init(void);
int ping_proc_init(void);
void ping_proc_exit(void);
KOVRA_END_DECLS

#endif
