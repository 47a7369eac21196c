/* Sending signals to tasks. */
#ifndef KOVRA_SIGNAL_H
#define KOVRA_SIGNAL_H

#include <kovra/types.h>

struct task_struct;
struct siginfo;
struct sigpending;
struct pid;

#define SIGHUP	1
#define SIGINT	2
#define SIGTRAP 5
#define SIGCHLD	17
#define SIGCONT	18
#define SIGSTOP	19
#define SIGXFSZ 25

/* Sender marks in place of information: none, the kernel, forced. */
#define SEND_SIG_NOINFO	((struct siginfo *)0)
#define SEND_SIG_FORCED	((struct siginfo *)2)

KOVRA_BEGIN_DECLS
/* Sends sig to p; priv: as the kernel, whatever the permissions. */
int send_sig(int sig, struct task_struct *p, int priv);
int send_sig_info(int sig, struct siginfo *info, struct task_struct *p);
void force_sig(int sig, struct task_struct *p);
/* Sends sig to p's thread group, checking the sender's right to. */
int group_send_sig_info(int sig, struct siginfo *info, struct task_struct *p);
/* Sends sig to every process of the group; tasklist_lock is held. */
int __kill_pgrp_info(int sig, struct siginfo *info, struct pid *pgrp);
/* Tells tsk's parent that it died; true when the parent does not want
 * to be told (the child is to be reaped at once). */
bool do_notify_parent(struct task_struct *tsk, int sig);
/* SIGKILL pending in every other thread of p's group; how many. */
int zap_other_threads(struct task_struct *p);
/* The exiting task's group signals go to the threads that remain. */
void exit_signals(struct task_struct *tsk);
void recalc_sigpending(void);
void flush_sigqueue(struct sigpending *queue);
KOVRA_END_DECLS

#endif
