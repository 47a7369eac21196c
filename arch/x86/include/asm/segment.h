/* Reading and loading the data segment registers of the running task. */
#ifndef ASM_X86_SEGMENT_H
#define ASM_X86_SEGMENT_H

static inline unsigned short read_seg(int which)
{
	unsigned short v = 0;

	switch (which) {
	case 0: __asm__ __volatile__("movw %%es, %0" : "=rm"(v)); break;
	case 1: __asm__ __volatile__("movw %%ds, %0" : "=rm"(v)); break;
	case 2: __asm__ __volatile__("movw %%fs, %0" : "=rm"(v)); break;
	default: __asm__ __volatile__("movw %%gs, %0" : "=rm"(v)); break;
	}
	return v;
}

#define savesegment_es() read_seg(0)
#define savesegment_ds() read_seg(1)
#define savesegment_fs() read_seg(2)
#define savesegment_gs() read_seg(3)
#define loadsegment_es(v) __asm__ __volatile__("movl %k0, %%es" :: "r"((unsigned int)(v)) : "memory")
#define loadsegment_ds(v) __asm__ __volatile__("movl %k0, %%ds" :: "r"((unsigned int)(v)) : "memory")
#define loadsegment_fs(v) __asm__ __volatile__("movl %k0, %%fs" :: "r"((unsigned int)(v)) : "memory")

#endif
