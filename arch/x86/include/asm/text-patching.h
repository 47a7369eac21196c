/* Writers of kernel text. */
#ifndef ASM_X86_TEXT_PATCHING_H
#define ASM_X86_TEXT_PATCHING_H

#include <kovra/types.h>
#include <asm/special_insns.h>

struct pt_regs;
struct mutex;

/* The NOP tables: index 1 to 8 the NOP of that length, ASM_NOP_MAX_ATOMIC
 * the 5-byte NOP that may replace a jump while other CPUs run. */
#define ASM_NOP_MAX		8
#define NOP_ATOMIC5		(ASM_NOP_MAX + 1)
#define NOP_TABLE_SIZE		(NOP_ATOMIC5 + 1)

/* The largest site the patchers handle (255 marks a broken record). */
#define MAX_PATCH_LEN		254

/* Executing CPUID makes the processor discard what it prefetched, so the
 * next instructions fetched are the ones just written. */
static inline void sync_core(void)
{
	(void)cpuid_eax(1);
}

KOVRA_BEGIN_DECLS
extern const unsigned char *const *ideal_nops;
extern const unsigned char *const p6_nops[NOP_TABLE_SIZE];
extern const unsigned char *const k8_nops[NOP_TABLE_SIZE];

/* Fills len bytes with the longest ideal NOPs that fit. */
void add_nops(void *insns, unsigned int len);

/* Writes text that no other CPU runs yet (start-up, a module before it
 * runs): a plain copy with interrupts off, then a serialising CPUID. */
void *text_poke_early(void *addr, const void *opcode, size_t len);
/* Writes live text through a temporary writable mapping; callers hold
 * text_mutex and stay within the page after addr's. */
void *text_poke(void *addr, const void *opcode, size_t len);
/* Changes an instruction that other CPUs may be running: a breakpoint
 * first, then the tail, then the first byte, then the whole instruction
 * once more, each step synchronised on every CPU; a CPU that meets the
 * breakpoint meanwhile resumes at handler. */
void *text_poke_bp(void *addr, const void *opcode, size_t len, void *handler);
/* Called first by the breakpoint exception: 1 when the breakpoint was
 * text_poke_bp's and the return address now points at its handler. */
int poke_int3_handler(struct pt_regs *regs);

/* Serialises every writer of live text. */
extern struct mutex text_mutex;
KOVRA_END_DECLS

#endif
