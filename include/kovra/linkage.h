/* Linkage of kernel code.
 *
 * In the image every kernel function and object has C language linkage so
 * that symbol names are the plain names: the symbol table, exported symbols,
 * "%pS" output and module linking all depend on that.  Host unit tests build
 * the same sources into a namespace instead, so that the kernel's memcpy,
 * snprintf or sort never collide with the host C library's.
 */
#ifndef KOVRA_LINKAGE_H
#define KOVRA_LINKAGE_H

#ifdef __ASSEMBLY__

#define ENTRY(name)  .globl name; .type name, @function; .p2align 4; name:
#define GLOBAL(name) .globl name; name:
#define END(name)    .size name, . - name
#define ENDPROC(name) .type name, @function; END(name)

#else

#ifdef KOVRA_HOST
#define KOVRA_BEGIN_DECLS namespace kovra {
#define KOVRA_END_DECLS }
#else
#define KOVRA_BEGIN_DECLS extern "C" {
#define KOVRA_END_DECLS }
#endif

/* Functions reached from assembly keep their names in both builds. */
#define asmlinkage extern "C"

#endif /* __ASSEMBLY__ */
#endif
