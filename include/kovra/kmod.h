/* Asking user space to load a module. */
#ifndef KOVRA_KMOD_H
#define KOVRA_KMOD_H

#include <kovra/types.h>
#include <kovra/compiler.h>

KOVRA_BEGIN_DECLS
/* Loads the module the format names (waiting for it when `wait`): 0 or a
 * negative error. */
__printf(2, 3) int __request_module(bool wait, const char *fmt, ...);
KOVRA_END_DECLS

#define request_module(...) __request_module(true, __VA_ARGS__)

#endif
