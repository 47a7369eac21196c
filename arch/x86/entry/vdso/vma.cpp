/* Mapping the vDSO: preparing the built-in images at boot, placing an
 * image and its vvar area in a new program, the faults that supply their
 * pages, following a moved vDSO, the per-CPU getcpu descriptor, and the
 * settings that switch the vDSO off. */
#include <kovra/kernel.h>
#include <kovra/binfmts.h>
#include <kovra/bug.h>
#include <kovra/cpu.h>
#include <kovra/cpuhotplug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/memory_remap.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <kovra/random.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/sysctl.h>
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <asm/elf.h>
#include <asm/msr.h>
#include <asm/special_insns.h>
#include <asm/page.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/vdso.h>
#include <asm/vgtod.h>

KOVRA_BEGIN_DECLS

int vdso64_enabled = 1;
int vdso32_enabled = 1;

static int __init vdso_setup(char *s)
{
	vdso64_enabled = simple_strtoul(s, nullptr, 0);
	return 1;
}
__setup("vdso=", vdso_setup);

static int __init vdso32_setup(char *s)
{
	vdso32_enabled = simple_strtoul(s, nullptr, 0);
	if (vdso32_enabled > 1)
		pr_warn("vdso32 values other than 0 and 1 are no longer allowed; vdso disabled\n");
	return 1;
}
__setup("vdso32=", vdso32_setup);

void __init init_vdso_image(const struct vdso_image *image)
{
	BUG_ON(image->size % PAGE_SIZE != 0);
	/* The barrier before RDTSC and the 32-bit entry slot, for the boot
	 * processor's features; the image bytes are writable for this. */
	apply_alternatives((struct alt_instr *)((char *)image->data + image->alt),
			   (struct alt_instr *)((char *)image->data + image->alt + image->alt_len));
}

/* --------------------------------------------------- the special mappings */

static int vdso_fault(const struct vm_special_mapping *sm, struct vm_area_struct *vma,
		      struct vm_fault *vmf)
{
	const struct vdso_image *image = vma->vm_mm->context.vdso_image;
	struct page *page;

	if (!image || (vmf->pgoff << PAGE_SHIFT) >= image->size)
		return VMF_SIGBUS;
	page = pfn_to_page(__pa_symbol((const char *)image->data + (vmf->pgoff << PAGE_SHIFT)) >>
			   PAGE_SHIFT);
	get_page(page);
	vmf->page = page;
	return 0;
}

/* The image's own text follows a move, and so does a 32-bit system call
 * in progress that would return to the old landing pad. */
static void vdso_fix_landing(const struct vdso_image *image, struct vm_area_struct *new_vma)
{
	if ((current_thread()->status & TS_COMPAT) && image == &vdso_image_32) {
		struct pt_regs *regs = current_pt_regs();
		unsigned long vdso_land = image->sym_int80_landing_pad;
		unsigned long old_land_addr =
			vdso_land + (unsigned long)current->mm->context.vdso;

		if (regs->ip == old_land_addr)
			regs->ip = new_vma->vm_start + vdso_land;
	}
}

static int vdso_mremap(const struct vm_special_mapping *sm, struct vm_area_struct *new_vma)
{
	const struct vdso_image *image = current->mm->context.vdso_image;
	unsigned long new_size = new_vma->vm_end - new_vma->vm_start;

	if (!image || image->size != new_size)
		return -EINVAL;
	if (WARN_ON_ONCE(current->mm != new_vma->vm_mm))
		return -EFAULT;
	vdso_fix_landing(image, new_vma);
	current->mm->context.vdso = (void __user *)new_vma->vm_start;
	return 0;
}

static int vvar_fault(const struct vm_special_mapping *sm, struct vm_area_struct *vma,
		      struct vm_fault *vmf)
{
	const struct vdso_image *image = vma->vm_mm->context.vdso_image;
	unsigned long addr = (unsigned long)vmf->virtual_address;
	long sym_offset;
	int ret = -EFAULT;

	if (!image)
		return VMF_SIGBUS;
	sym_offset = (long)(vmf->pgoff << PAGE_SHIFT) + image->sym_vvar_start;
	/* An image without a page of some kind has 0 as its offset. */
	if (sym_offset == 0)
		return VMF_SIGBUS;

	if (sym_offset == image->sym_vvar_page) {
		ret = vm_insert_pfn(vma, addr, __pa_symbol(__vvar_page) >> PAGE_SHIFT);
	} else if (sym_offset == image->sym_pvclock_page) {
		struct pvclock_vcpu_time_info *pvti = pvclock_pvti_cpu0_va();

		if (pvti && (READ_ONCE(vclocks_used) & (1 << VCLOCK_PVCLOCK)))
			ret = vm_insert_pfn(vma, addr, __pa(pvti) >> PAGE_SHIFT);
	}

	if (ret == 0 || ret == -EBUSY)
		return VMF_NOPAGE;
	return VMF_SIGBUS;
}

static const struct vm_special_mapping vdso_mapping = {
	.name = "[vdso]",
	.pages = nullptr,
	.fault = vdso_fault,
	.mremap = vdso_mremap,
};

static const struct vm_special_mapping vvar_mapping = {
	.name = "[vvar]",
	.pages = nullptr,
	.fault = vvar_fault,
	.mremap = nullptr,
};

/* ------------------------------------------------------------- mapping */

/* Maps the image at the hint addr (the vvar area first, the text right
 * above it); on failure nothing stays mapped and the address space names
 * no vDSO. */
static int map_vdso(const struct vdso_image *image, unsigned long addr)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long text_start;
	int ret = 0;

	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;

	addr = get_unmapped_area(nullptr, addr, image->size - image->sym_vvar_start, 0, 0);
	if (IS_ERR_VALUE(addr)) {
		ret = (int)addr;
		goto up_fail;
	}

	text_start = addr - image->sym_vvar_start;
	mm->context.vdso = (void __user *)text_start;
	mm->context.vdso_image = image;

	vma = _install_special_mapping(mm, text_start, image->size,
				       VM_READ | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC,
				       &vdso_mapping);
	if (IS_ERR(vma)) {
		ret = (int)PTR_ERR(vma);
		goto up_fail;
	}

	vma = _install_special_mapping(mm, addr, -image->sym_vvar_start,
				       VM_READ | VM_MAYREAD | VM_IO | VM_DONTDUMP | VM_PFNMAP,
				       &vvar_mapping);
	if (IS_ERR(vma)) {
		ret = (int)PTR_ERR(vma);
		do_munmap(mm, text_start, image->size);
	}

up_fail:
	if (ret) {
		mm->context.vdso = nullptr;
		mm->context.vdso_image = nullptr;
	}
	up_write(&mm->mmap_sem);
	return ret;
}

/* A page-granular place in the 2 MiB window above the stack, so that
 * the vDSO moves with the stack's own randomisation and within it. */
static unsigned long vdso_addr(unsigned long start, unsigned len)
{
	unsigned long addr, end;
	unsigned offset;

	start = PAGE_ALIGN(start);
	end = (start + len + PMD_SIZE - 1) & PMD_MASK;
	if (end >= TASK_SIZE_MAX)
		end = TASK_SIZE_MAX;
	end -= len;

	if (end > start) {
		offset = get_random_int() % (((end - start) >> PAGE_SHIFT) + 1);
		addr = start + ((unsigned long)offset << PAGE_SHIFT);
	} else {
		addr = start;
	}
	return align_vdso_addr(addr);
}

static int map_vdso_randomized(const struct vdso_image *image)
{
	unsigned long addr = vdso_addr(current->mm->start_stack,
				       image->size - image->sym_vvar_start);

	return map_vdso(image, addr);
}

long map_vdso_once(const struct vdso_image *image, unsigned long addr)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;

	down_write(&mm->mmap_sem);
	/* The areas are the only record of a vDSO that survived a move or a
	 * partial unmap: any of its pieces counts. */
	for (vma = mm->mmap; vma; vma = vma->vm_next) {
		if (vma_is_special_mapping(vma, &vdso_mapping) ||
		    vma_is_special_mapping(vma, &vvar_mapping)) {
			up_write(&mm->mmap_sem);
			return -EEXIST;
		}
	}
	up_write(&mm->mmap_sem);
	return map_vdso(image, addr);
}

int arch_setup_additional_pages(struct kovra_binprm *bprm, int uses_interp)
{
	if (!vdso64_enabled)
		return 0;
	return map_vdso_randomized(&vdso_image_64);
}

int compat_arch_setup_additional_pages(struct kovra_binprm *bprm, int uses_interp)
{
	if (test_tsk_thread_flag(current, TIF_X32)) {
		if (!vdso64_enabled)
			return 0;
		return map_vdso_randomized(&vdso_image_x32);
	}
	if (vdso32_enabled != 1)
		return 0;
	/* The kernel's choice of place, as for any 32-bit mapping. */
	return map_vdso(&vdso_image_32, 0);
}

/* ------------------------------------------------------ getcpu descriptor */

static void vgetcpu_cpu_init(void *arg)
{
	int cpu = smp_processor_id();
	unsigned long node = cpu_to_node(cpu);
	unsigned long limit = cpu | (node << 12);
	struct desc_struct d;

	if (boot_cpu_has(X86_FEATURE_RDTSCP))
		wrmsr(MSR_TSC_AUX, (u32)limit, 0);

	/* Read-only expand-down data (type 5), user privilege, present,
	 * 32-bit, byte-granular: LSL in user mode reads back the limit. */
	d.raw = (limit & 0xffffUL) | (5UL << 40) | (1UL << 44) | (3UL << 45) | (1UL << 47) |
		(((limit >> 16) & 0xfUL) << 48) | (1UL << 54);
	write_gdt_entry(per_cpu(gdt_page, cpu).gdt, GDT_ENTRY_PER_CPU, &d, DESCTYPE_S);
}

static int vgetcpu_online(unsigned int cpu)
{
	return smp_call_function_single(cpu, vgetcpu_cpu_init, nullptr, 1);
}

static int __init init_vdso(void)
{
	init_vdso_image(&vdso_image_64);
	init_vdso_image(&vdso_image_x32);
	return cpuhp_setup_state(CPUHP_AP_X86_VDSO_VMA_ONLINE, "AP_X86_VDSO_VMA_ONLINE",
				 vgetcpu_online, nullptr);
}
subsys_initcall(init_vdso);

static int __init sysenter_setup(void)
{
	init_vdso_image(&vdso_image_32);
	return 0;
}
subsys_initcall(sysenter_setup);

/* /proc/sys/abi/vsyscall32: whether later 32-bit programs get a vDSO. */
static struct ctl_table abi_table2[] = {
	{ .procname = "vsyscall32", .data = &vdso32_enabled, .maxlen = sizeof(int),
	  .mode = 0644, .child = nullptr, .proc_handler = proc_dointvec, .poll = nullptr,
	  .extra1 = nullptr, .extra2 = nullptr },
	{},
};

static struct ctl_table abi_root_table2[] = {
	{ .procname = "abi", .data = nullptr, .maxlen = 0, .mode = 0555, .child = abi_table2,
	  .proc_handler = nullptr, .poll = nullptr, .extra1 = nullptr, .extra2 = nullptr },
	{},
};

static int __init ia32_binfmt_init(void)
{
	register_sysctl_table(abi_root_table2);
	return 0;
}
device_initcall(ia32_binfmt_init);

KOVRA_END_DECLS
