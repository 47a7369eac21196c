/* fanotify: the event record read from a listener, the response written
 * back, and the flags and event bits of the two calls.  C libraries define
 * the same names with the same values; theirs are kept when present. */
#ifndef _UAPI_KOVRA_FANOTIFY_H
#define _UAPI_KOVRA_FANOTIFY_H

#ifndef FAN_ACCESS
#define FAN_ACCESS		0x00000001
#define FAN_MODIFY		0x00000002
#define FAN_CLOSE_WRITE		0x00000008
#define FAN_CLOSE_NOWRITE	0x00000010
#define FAN_OPEN		0x00000020
#define FAN_Q_OVERFLOW		0x00004000
#define FAN_OPEN_PERM		0x00010000
#define FAN_ACCESS_PERM		0x00020000
#define FAN_ONDIR		0x40000000
#define FAN_EVENT_ON_CHILD	0x08000000
#define FAN_CLOSE		(FAN_CLOSE_WRITE | FAN_CLOSE_NOWRITE)

#define FAN_CLOEXEC		0x00000001
#define FAN_NONBLOCK		0x00000002
#define FAN_CLASS_NOTIF		0x00000000
#define FAN_CLASS_CONTENT	0x00000004
#define FAN_CLASS_PRE_CONTENT	0x00000008
#define FAN_UNLIMITED_QUEUE	0x00000010
#define FAN_UNLIMITED_MARKS	0x00000020

#define FAN_MARK_ADD		0x00000001
#define FAN_MARK_REMOVE		0x00000002
#define FAN_MARK_DONT_FOLLOW	0x00000004
#define FAN_MARK_ONLYDIR	0x00000008
#define FAN_MARK_MOUNT		0x00000010
#define FAN_MARK_IGNORED_MASK	0x00000020
#define FAN_MARK_IGNORED_SURV_MODIFY	0x00000040
#define FAN_MARK_FLUSH		0x00000080

#define FANOTIFY_METADATA_VERSION	3

struct fanotify_event_metadata {
	unsigned int event_len;
	unsigned char vers;
	unsigned char reserved;
	unsigned short metadata_len;
	unsigned long long mask __attribute__((aligned(8)));
	int fd;
	int pid;
};

struct fanotify_response {
	int fd;
	unsigned int response;
};

#define FAN_ALLOW	0x01
#define FAN_DENY	0x02
#define FAN_NOFD	-1
#endif

#endif
