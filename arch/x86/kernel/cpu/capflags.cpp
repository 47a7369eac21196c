/* The printable names of the capability, bug and power-management bits:
 * /proc/cpuinfo lists them, and messages name bits by them.  A null entry
 * is a bit that is never printed. */
#include <kovra/kernel.h>
#include <asm/cpufeature.h>

KOVRA_BEGIN_DECLS

const char *const x86_cap_flags[NCAPINTS * 32] = {
	/* word 0 */
	"fpu", "vme", "de", "pse", "tsc", "msr", "pae", "mce",
	"cx8", "apic", nullptr, "sep", "mtrr", "pge", "mca", "cmov",
	"pat", "pse36", "pn", "clflush", nullptr, "dts", "acpi", "mmx",
	"fxsr", "sse", "sse2", "ss", "ht", "tm", "ia64", "pbe",
	/* word 1 */
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, "syscall", nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, "mp", "nx", nullptr, "mmxext", nullptr,
	nullptr, "fxsr_opt", "pdpe1gb", "rdtscp", nullptr, "lm", "3dnowext", "3dnow",
	/* word 2 */
	"recovery", "longrun", nullptr, "lrti", nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 3 */
	"cxmmx", "k6_mtrr", "cyrix_arr", "centaur_mcr", nullptr, nullptr, nullptr, nullptr,
	"constant_tsc", "up", "art", "arch_perfmon", "pebs", "bts", nullptr, nullptr,
	"rep_good", nullptr, nullptr, "acc_power", "nopl", nullptr, "xtopology", "tsc_reliable",
	"nonstop_tsc", nullptr, "extd_apicid", "amd_dcm", "aperfmperf", "eagerfpu", "nonstop_tsc_s3", nullptr,
	/* word 4 */
	"pni", "pclmulqdq", "dtes64", "monitor", "ds_cpl", "vmx", "smx", "est",
	"tm2", "ssse3", "cid", "sdbg", "fma", "cx16", "xtpr", "pdcm",
	nullptr, "pcid", "dca", "sse4_1", "sse4_2", "x2apic", "movbe", "popcnt",
	"tsc_deadline_timer", "aes", "xsave", nullptr, "avx", "f16c", "rdrand", "hypervisor",
	/* word 5 */
	nullptr, nullptr, "rng", "rng_en", nullptr, nullptr, "ace", "ace_en",
	"ace2", "ace2_en", "phe", "phe_en", "pmm", "pmm_en", nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 6 */
	"lahf_lm", "cmp_legacy", "svm", "extapic", "cr8_legacy", "abm", "sse4a", "misalignsse",
	"3dnowprefetch", "osvw", "ibs", "xop", "skinit", "wdt", nullptr, "lwp",
	"fma4", "tce", nullptr, "nodeid_msr", nullptr, "tbm", "topoext", "perfctr_core",
	"perfctr_nb", nullptr, "bpext", "ptsc", "perfctr_l2", "mwaitx", nullptr, nullptr,
	/* word 7 */
	nullptr, nullptr, "cpb", "epb", nullptr, nullptr, nullptr, nullptr,
	"hw_pstate", "proc_feedback", nullptr, nullptr, nullptr, nullptr, nullptr, "intel_pt",
	"avx512_4vnniw", "avx512_4fmaps", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 8 */
	"tpr_shadow", "vnmi", "flexpriority", "ept", "vpid", nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "vmmcall",
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 9 */
	"fsgsbase", "tsc_adjust", nullptr, "bmi1", "hle", "avx2", nullptr, "smep",
	"bmi2", "erms", "invpcid", "rtm", "cqm", nullptr, "mpx", nullptr,
	"avx512f", "avx512dq", "rdseed", "adx", "smap", nullptr, nullptr, "clflushopt",
	"clwb", nullptr, "avx512pf", "avx512er", "avx512cd", "sha_ni", "avx512bw", "avx512vl",
	/* word 10 */
	"xsaveopt", "xsavec", "xgetbv1", "xsaves", nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 11 */
	nullptr, "cqm_llc", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 12 */
	"cqm_occup_llc", "cqm_mbm_total", "cqm_mbm_local", nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 13 */
	"clzero", "irperf", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 14 */
	"dtherm", "ida", "arat", nullptr, "pln", nullptr, "pts", "hwp",
	"hwp_notify", "hwp_act_window", "hwp_epp", "hwp_pkg_req", nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 15 */
	"npt", "lbrv", "svm_lock", "nrip_save", "tsc_scale", "vmcb_clean", "flushbyasid", "decodeassists",
	nullptr, nullptr, "pausefilter", nullptr, "pfthreshold", "avic", nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 16 */
	nullptr, nullptr, nullptr, "pku", "ospke", nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 17 */
	"overflow_recov", "succor", nullptr, "smca", nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const char *const x86_bug_flags[NBUGINTS * 32] = {
	/* bits 0-31 */
	"f00f", "fdiv", "coma", "tlb_mmatch", "apic_c1e", "11ap", "fxsave_leak", "clflush_monitor",
	"sysret_ss_attrs", nullptr, "null_seg", "swapgs_fence", "monitor", "amd_e400", nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

/* Bit 8 is the invariant TSC: it has an empty name because the
 * constant_tsc and nonstop_tsc flags show it already. */
const char *const x86_power_flags[32] = {
	/* bits 0-31 */
	"ts", "fid", "vid", "ttp", "tm", "stc", "100mhzsteps", "hwpstate",
	"", "cpb", "eff_freq_ro", "proc_feedback", "acc_power", nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

KOVRA_END_DECLS
