/* Timer descriptors: the settime flags and the ioctl that sets the
 * pending expiration count.  C libraries name the flags TFD_TIMER_*, with
 * the same values. */
#ifndef UAPI_KOVRA_TIMERFD_H
#define UAPI_KOVRA_TIMERFD_H

/* The value is an absolute time of the timer's clock. */
#define TIMERFD_ABSTIME		0x1
/* With TIMERFD_ABSTIME on a real-time clock: report ECANCELED once the
 * clock is set. */
#define TIMERFD_CANCEL_ON_SET	0x2
#define TIMERFD_SETTIME_FLAGS	(TIMERFD_ABSTIME | TIMERFD_CANCEL_ON_SET)

/* Write direction, type 'T', number 0, an 8-byte count. */
#define TIMERFD_IOC_SET_TICKS	0x40085400

#endif
