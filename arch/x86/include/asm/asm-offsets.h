/* Offsets into task_struct that the assembly code uses; the C side
 * checks them against the record. */
#ifndef ASM_X86_ASM_OFFSETS_H
#define ASM_X86_ASM_OFFSETS_H

#define TASK_threadsp		1440
#define TASK_stack_canary	1008

#endif
