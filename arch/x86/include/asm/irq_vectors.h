/* The layout of the 256 interrupt vectors of every CPU. */
#ifndef ASM_IRQ_VECTORS_H
#define ASM_IRQ_VECTORS_H

#define NR_VECTORS 256
/* The vector an IPI names to be delivered as an NMI. */
#define NMI_VECTOR 0x02
#define FIRST_EXTERNAL_VECTOR 0x20
#define IRQ_MOVE_CLEANUP_VECTOR FIRST_EXTERNAL_VECTOR
#define IA32_SYSCALL_VECTOR 0x80
#define ISA_IRQ_VECTOR(irq) (0x30 + (irq))
/* The ISA interrupts of the 8259A pair. */
#define NR_IRQS_LEGACY 16
#define NR_LEGACY_IRQS 16

#define SPURIOUS_APIC_VECTOR 0xff
#define ERROR_APIC_VECTOR 0xfe
#define RESCHEDULE_VECTOR 0xfd
#define CALL_FUNCTION_VECTOR 0xfc
#define CALL_FUNCTION_SINGLE_VECTOR 0xfb
#define THERMAL_APIC_VECTOR 0xfa
#define THRESHOLD_APIC_VECTOR 0xf9
#define REBOOT_VECTOR 0xf8
#define X86_PLATFORM_IPI_VECTOR 0xf7
#define IRQ_WORK_VECTOR 0xf6
#define DEFERRED_ERROR_VECTOR 0xf4
#define HYPERVISOR_CALLBACK_VECTOR 0xf3
#define POSTED_INTR_VECTOR 0xf2
#define POSTED_INTR_WAKEUP_VECTOR 0xf1
#define LOCAL_TIMER_VECTOR 0xef
#define FIRST_SYSTEM_VECTOR LOCAL_TIMER_VECTOR

/* Device stubs cover every vector from 0x20 below the first system one. */
#define NR_EXTERNAL_VECTORS (FIRST_SYSTEM_VECTOR - FIRST_EXTERNAL_VECTOR)

/* Exception vectors. */
#define X86_TRAP_DE 0
#define X86_TRAP_DB 1
#define X86_TRAP_NMI 2
#define X86_TRAP_BP 3
#define X86_TRAP_OF 4
#define X86_TRAP_BR 5
#define X86_TRAP_UD 6
#define X86_TRAP_NM 7
#define X86_TRAP_DF 8
#define X86_TRAP_OLD_MF 9
#define X86_TRAP_TS 10
#define X86_TRAP_NP 11
#define X86_TRAP_SS 12
#define X86_TRAP_GP 13
#define X86_TRAP_PF 14
#define X86_TRAP_SPURIOUS 15
#define X86_TRAP_MF 16
#define X86_TRAP_AC 17
#define X86_TRAP_MC 18
#define X86_TRAP_XF 19
#define FIRST_NONEXCEPTION_VECTOR 32

/* Interrupt-stack-table slots and the sizes of their stacks. */
#define DOUBLEFAULT_STACK 1
#define NMI_STACK 2
#define DEBUG_STACK 3
#define MCE_STACK 4
#define N_EXCEPTION_STACKS 4
#define EXCEPTION_STKSZ 4096
#define DEBUG_STKSZ 8192
#define EXCEPTION_STACKS_SIZE (3 * EXCEPTION_STKSZ + DEBUG_STKSZ)

#endif
