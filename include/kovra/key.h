/* Keys and keyrings as credentials hold them. */
#ifndef KOVRA_KEY_H
#define KOVRA_KEY_H

#include <kovra/types.h>

struct key;
struct cred;
struct task_struct;

struct ctl_table;

KOVRA_BEGIN_DECLS
/* A reference on a key (null passes through). */
struct key *key_get(struct key *key);
/* Drops a reference; null does nothing. */
void key_put(struct key *key);
/* The task's file-system uid or gid changed: its keyrings follow. */
void key_fsuid_changed(struct task_struct *tsk);
void key_fsgid_changed(struct task_struct *tsk);
/* Gives the credentials a thread keyring of their own: 0 or an error. */
int install_thread_keyring_to_cred(struct cred *new_);
/* The entries of kernel/keys: the key quotas and the collector's delay. */
extern struct ctl_table key_sysctls[];
KOVRA_END_DECLS

#endif
