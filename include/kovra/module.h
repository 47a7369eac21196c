/* Module references held by code and records that a module provided. */
#ifndef KOVRA_MODULE_H
#define KOVRA_MODULE_H

#include <kovra/types.h>

struct module;

KOVRA_BEGIN_DECLS
/* True when the module is not going away (always for null, the image). */
bool try_module_get(struct module *module);
void module_put(struct module *module);
void print_modules(void);
KOVRA_END_DECLS

#endif
