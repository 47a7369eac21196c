/* The permission header that begins every System V IPC object. */
#ifndef KOVRA_IPC_H
#define KOVRA_IPC_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>
#include <kovra/cred.h>

struct kern_ipc_perm {
	spinlock_t lock;
	bool deleted;		/* removed from its registry */
	int id;
	s32 key;		/* 0: IPC_PRIVATE */
	kuid_t uid;
	kgid_t gid;
	kuid_t cuid;
	kgid_t cgid;
	umode_t mode;		/* low 9 bits: permissions; above: the type's flags */
	unsigned long seq;
	void *security;
} __attribute__((aligned(64)));

#endif
