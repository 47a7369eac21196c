/* Options of prctl(2) and the memory-layout record of PR_SET_MM_MAP. */
#ifndef UAPI_KOVRA_PRCTL_H
#define UAPI_KOVRA_PRCTL_H

#define PR_SET_PDEATHSIG		1
#define PR_GET_PDEATHSIG		2
#define PR_GET_DUMPABLE			3
#define PR_SET_DUMPABLE			4
#define PR_GET_KEEPCAPS			7
#define PR_SET_KEEPCAPS			8
#define PR_GET_TIMING			13
#define PR_SET_TIMING			14
#define PR_TIMING_STATISTICAL		0
#define PR_SET_NAME			15
#define PR_GET_NAME			16
#define PR_GET_SECCOMP			21
#define PR_SET_SECCOMP			22
#define PR_CAPBSET_READ			23
#define PR_CAPBSET_DROP			24
#define PR_GET_TSC			25
#define PR_SET_TSC			26
#define PR_GET_SECUREBITS		27
#define PR_SET_SECUREBITS		28
#define PR_SET_TIMERSLACK		29
#define PR_GET_TIMERSLACK		30
#define PR_TASK_PERF_EVENTS_DISABLE	31
#define PR_TASK_PERF_EVENTS_ENABLE	32
#define PR_MCE_KILL			33
#define PR_MCE_KILL_CLEAR		0
#define PR_MCE_KILL_SET			1
#define PR_MCE_KILL_LATE		0
#define PR_MCE_KILL_EARLY		1
#define PR_MCE_KILL_DEFAULT		2
#define PR_MCE_KILL_GET			34
#define PR_SET_MM			35
#define PR_SET_MM_START_CODE		1
#define PR_SET_MM_END_CODE		2
#define PR_SET_MM_START_DATA		3
#define PR_SET_MM_END_DATA		4
#define PR_SET_MM_START_STACK		5
#define PR_SET_MM_START_BRK		6
#define PR_SET_MM_BRK			7
#define PR_SET_MM_ARG_START		8
#define PR_SET_MM_ARG_END		9
#define PR_SET_MM_ENV_START		10
#define PR_SET_MM_ENV_END		11
#define PR_SET_MM_AUXV			12
#define PR_SET_MM_EXE_FILE		13
#define PR_SET_MM_MAP			14
#define PR_SET_MM_MAP_SIZE		15
#define PR_SET_CHILD_SUBREAPER		36
#define PR_GET_CHILD_SUBREAPER		37
#define PR_SET_NO_NEW_PRIVS		38
#define PR_GET_NO_NEW_PRIVS		39
#define PR_GET_TID_ADDRESS		40
#define PR_SET_THP_DISABLE		41
#define PR_GET_THP_DISABLE		42
#define PR_MPX_ENABLE_MANAGEMENT	43
#define PR_MPX_DISABLE_MANAGEMENT	44
#define PR_CAP_AMBIENT			47
#define PR_CAP_AMBIENT_IS_SET		1
#define PR_CAP_AMBIENT_RAISE		2
#define PR_CAP_AMBIENT_LOWER		3
#define PR_CAP_AMBIENT_CLEAR_ALL	4

/* The whole recorded layout of an address space, set in one call. */
struct prctl_mm_map {
	unsigned long long start_code;
	unsigned long long end_code;
	unsigned long long start_data;
	unsigned long long end_data;
	unsigned long long start_brk;
	unsigned long long brk;
	unsigned long long start_stack;
	unsigned long long arg_start;
	unsigned long long arg_end;
	unsigned long long env_start;
	unsigned long long env_end;
	unsigned long long auxv;	/* user pointer to an auxiliary vector */
	unsigned int auxv_size;		/* its size in bytes */
	unsigned int exe_fd;		/* the new executable, or 0xffffffff */
};

#endif
