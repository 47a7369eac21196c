/* The log system call's actions and its two callers. */
#ifndef KOVRA_SYSLOG_H
#define KOVRA_SYSLOG_H

#include <kovra/types.h>
#include <kovra/wait.h>

#define SYSLOG_ACTION_CLOSE         0
#define SYSLOG_ACTION_OPEN          1
#define SYSLOG_ACTION_READ          2
#define SYSLOG_ACTION_READ_ALL      3
#define SYSLOG_ACTION_READ_CLEAR    4
#define SYSLOG_ACTION_CLEAR         5
#define SYSLOG_ACTION_CONSOLE_OFF   6
#define SYSLOG_ACTION_CONSOLE_ON    7
#define SYSLOG_ACTION_CONSOLE_LEVEL 8
#define SYSLOG_ACTION_SIZE_UNREAD   9
#define SYSLOG_ACTION_SIZE_BUFFER   10

/* Who asks: the system call, or /proc/kmsg (checked once, at open). */
#define SYSLOG_FROM_READER 0
#define SYSLOG_FROM_PROC   1

KOVRA_BEGIN_DECLS
/* Log readers sleep here until a record arrives. */
extern wait_queue_head_t log_wait;
int do_syslog(int type, char __user *buf, int len, int source);
/* 0, or why the caller may not perform the action. */
int check_syslog_permissions(int type, int source);
KOVRA_END_DECLS

#endif
