/* System-wide figures returned by the sysinfo system call. */
#ifndef _UAPI_KOVRA_SYSINFO_H
#define _UAPI_KOVRA_SYSINFO_H

/* 112 bytes on x86-64; memory fields count units of mem_unit bytes. */
struct sysinfo {
	long uptime;			/* seconds since boot */
	unsigned long loads[3];		/* 1, 5, 15 minute loads, 16 fraction bits */
	unsigned long totalram;
	unsigned long freeram;
	unsigned long sharedram;
	unsigned long bufferram;
	unsigned long totalswap;
	unsigned long freeswap;
	unsigned short procs;		/* threads, truncated to 16 bits */
	unsigned short pad;
	unsigned long totalhigh;
	unsigned long freehigh;
	unsigned int mem_unit;
};

#endif
