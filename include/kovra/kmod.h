/* Asking user space to load a module. */
#ifndef KOVRA_KMOD_H
#define KOVRA_KMOD_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <kovra/umh.h>
#include <kovra/export.h>	/* MODULE_NAME_LEN */

KOVRA_BEGIN_DECLS
/* Runs the module loader program for the name the format makes (waiting
 * for it to exit when `wait`, else for its start): 0, an error, or the
 * loader's non-zero exit status. */
__printf(2, 3) int __request_module(bool wait, const char *fmt, ...);
/* The module loader program (kernel.modprobe); empty switches requests off. */
extern char modprobe_path[256];
KOVRA_END_DECLS

#define request_module(...) __request_module(true, __VA_ARGS__)

#endif
