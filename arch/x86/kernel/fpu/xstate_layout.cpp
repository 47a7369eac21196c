/*
 * Where each XSAVE state component lives: the standard offsets the
 * processor reports, the compacted offsets the kernel computes when it
 * keeps images in the compacted format, and the cross-check of the sizes.
 * Kept apart from the instructions so that recorded processors can be
 * laid out anywhere.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/printk.h>
#include <asm/fpu/internal.h>
#include <asm/fpu/xstate.h>

KOVRA_BEGIN_DECLS

u64 xfeatures_mask;
EXPORT_SYMBOL_GPL(xfeatures_mask);

int xstate_offsets[XFEATURE_MAX] = { -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };
int xstate_sizes[XFEATURE_MAX] = { -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };
int xstate_comp_offsets[64];

const char *const xfeature_names[XFEATURE_MAX + 1] = {
	"x87 floating point registers",
	"SSE registers",
	"AVX registers",
	"MPX bounds registers",
	"MPX CSR",
	"AVX-512 opmask",
	"AVX-512 Hi256",
	"AVX-512 ZMM_Hi256",
	"Processor Trace (unused)",
	"Protection Keys User registers",
	"unknown xstate feature",
};

static const char *const xfeature_struct_names[XFEATURE_MAX] = {
	"XFEATURE_FP", "XFEATURE_SSE", "XFEATURE_YMM", "XFEATURE_BNDREGS", "XFEATURE_BNDCSR",
	"XFEATURE_OPMASK", "XFEATURE_ZMM_Hi256", "XFEATURE_Hi16_ZMM",
	"XFEATURE_PT_UNIMPLEMENTED_SO_FAR", "XFEATURE_PKRU",
};

/* The size each component's structure has; 0 for none. */
static const int xfeature_struct_sizes[XFEATURE_MAX] = { 160, 256, 256, 64, 64, 64, 512, 1024, 0, 8 };

#define FXSAVE_SIZE 512
#define XSAVE_HDR_OFFSET FXSAVE_SIZE
#define XSAVE_HDR_SIZE 64
#define FIRST_EXTENDED_XFEATURE XFEATURE_YMM

static inline bool xfeature_enabled(int i)
{
	return (xfeatures_mask >> i) & 1;
}

static struct xstate_cpuid leaf(const struct xstate_layout_src *src, u32 sub)
{
	struct xstate_cpuid r = {};

	src->cpuid(src->data, sub, &r);
	return r;
}

static bool xfeature_nr_ok(int nr)
{
	return !WARN_ON_ONCE(nr < FIRST_EXTENDED_XFEATURE || nr >= XFEATURE_MAX);
}

static int src_xfeature_size(const struct xstate_layout_src *src, int nr)
{
	xfeature_nr_ok(nr);
	return (int)leaf(src, (u32)nr).eax;
}

static bool src_xfeature_is_aligned(const struct xstate_layout_src *src, int nr)
{
	xfeature_nr_ok(nr);
	return leaf(src, (u32)nr).ecx & 2;
}

static bool src_xfeature_is_supervisor(const struct xstate_layout_src *src, int nr)
{
	return leaf(src, (u32)nr).ecx & 1;
}

static int align64(int v)
{
	return (v + 63) & ~63;
}

int cpu_has_xfeatures(u64 xfeatures_needed, const char **feature_name)
{
	u64 missing = xfeatures_needed & ~xfeatures_mask;

	if (feature_name) {
		u64 pick = missing ? missing : xfeatures_needed;
		int nr = pick ? 63 - __builtin_clzll(pick) : 0;

		*feature_name = xfeature_names[nr < XFEATURE_MAX ? nr : XFEATURE_MAX];
	}
	return missing ? 0 : 1;
}
EXPORT_SYMBOL_GPL(cpu_has_xfeatures);

void setup_xstate_features(const struct xstate_layout_src *src)
{
	u32 last_good_offset = XSAVE_HDR_OFFSET + XSAVE_HDR_SIZE;

	xstate_offsets[XFEATURE_FP] = 0;
	xstate_sizes[XFEATURE_FP] = 160;
	xstate_offsets[XFEATURE_SSE] = 160;
	xstate_sizes[XFEATURE_SSE] = 256;

	for (int i = FIRST_EXTENDED_XFEATURE; i < XFEATURE_MAX; i++) {
		if (!xfeature_enabled(i))
			continue;
		struct xstate_cpuid r = leaf(src, (u32)i);

		xstate_sizes[i] = (int)r.eax;
		/* A supervisor component has no place in the standard format. */
		if (r.ecx & 1)
			continue;
		xstate_offsets[i] = (int)r.ebx;
		WARN_ONCE(last_good_offset > (u32)xstate_offsets[i],
			  "x86/fpu: misordered xstate at %d\n", last_good_offset);
		last_good_offset = (u32)xstate_offsets[i];
	}
}

void setup_xstate_comp(const struct xstate_layout_src *src)
{
	xstate_comp_offsets[0] = 0;
	xstate_comp_offsets[1] = 160;

	if (!src->xsaves) {
		for (int i = FIRST_EXTENDED_XFEATURE; i < XFEATURE_MAX; i++)
			if (xfeature_enabled(i))
				xstate_comp_offsets[i] = xstate_offsets[i];
		return;
	}

	xstate_comp_offsets[FIRST_EXTENDED_XFEATURE] = FXSAVE_SIZE + XSAVE_HDR_SIZE;
	for (int i = FIRST_EXTENDED_XFEATURE + 1; i < XFEATURE_MAX; i++) {
		int prev_size = xfeature_enabled(i - 1) ? xstate_sizes[i - 1] : 0;

		xstate_comp_offsets[i] = xstate_comp_offsets[i - 1] + prev_size;
		if (xfeature_enabled(i) && src_xfeature_is_aligned(src, i))
			xstate_comp_offsets[i] = align64(xstate_comp_offsets[i]);
	}
}

static bool dumped;

static void xsave_consistency_problem(const struct xstate_layout_src *src)
{
	pr_warn("XSAVE consistency problem, dumping leaves\n");
	if (dumped)
		return;
	dumped = true;
	for (u32 i = 0; i < 20; i++) {
		struct xstate_cpuid r = leaf(src, i);

		printk(KERN_WARNING "CPUID[%02x, %02x]: eax=%08x ebx=%08x ecx=%08x edx=%08x\n", 0xd,
		       i, r.eax, r.ebx, r.ecx, r.edx);
	}
}

bool xstate_layout_check(const struct xstate_layout_src *src, unsigned int expected)
{
	int size = FXSAVE_SIZE + XSAVE_HDR_SIZE;
	bool bad = false;

	for (int i = FIRST_EXTENDED_XFEATURE; i < XFEATURE_MAX; i++) {
		if (!xfeature_enabled(i))
			continue;
		int sz = src_xfeature_size(src, i);

		if (!xfeature_struct_sizes[i]) {
			pr_warn("no structure for xstate: %d\n", i);
			bad = true;
		} else if (sz != xfeature_struct_sizes[i]) {
			pr_warn("%s: struct is %zu bytes, cpu state %d bytes\n", xfeature_struct_names[i],
				(size_t)xfeature_struct_sizes[i], sz);
			bad = true;
		}
		if (!src->xsaves && src_xfeature_is_supervisor(src, i)) {
			pr_warn("No fixed offset for xstate %d\n", i);
			bad = true;
			continue;
		}
		if (src_xfeature_is_aligned(src, i))
			size = align64(size);
		if (!src->xsaves)
			size = (int)leaf(src, (u32)i).ebx;
		size += sz;
	}
	if (!bad && (unsigned int)size != expected)
		bad = true;
	if (bad)
		xsave_consistency_problem(src);
	return !bad;
}

unsigned int fpu__mxcsr_usable_mask(unsigned int reported)
{
	return reported ? reported : MXCSR_DEFAULT_MASK;
}

KOVRA_END_DECLS
