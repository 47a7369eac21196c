/* Terminal ioctl commands, modem-control bits and the serial counters
 * record.  C libraries define most commands with the same values; theirs
 * are kept when present. */
#ifndef UAPI_KOVRA_IOCTLS_H
#define UAPI_KOVRA_IOCTLS_H

#ifndef TCGETS
#define TCGETS		0x5401
#define TCSETS		0x5402
#define TCSETSW		0x5403
#define TCSETSF		0x5404
#define TCGETA		0x5405
#define TCSETA		0x5406
#define TCSETAW		0x5407
#define TCSETAF		0x5408
#define TCSBRK		0x5409
#define TCXONC		0x540A
#define TCFLSH		0x540B
#define TIOCEXCL	0x540C
#define TIOCNXCL	0x540D
#define TIOCSCTTY	0x540E
#define TIOCGPGRP	0x540F
#define TIOCSPGRP	0x5410
#define TIOCOUTQ	0x5411
#define TIOCSTI		0x5412
#define TIOCGWINSZ	0x5413
#define TIOCSWINSZ	0x5414
#define TIOCMGET	0x5415
#define TIOCMBIS	0x5416
#define TIOCMBIC	0x5417
#define TIOCMSET	0x5418
#define TIOCGSOFTCAR	0x5419
#define TIOCSSOFTCAR	0x541A
#define FIONREAD	0x541B
#define TIOCINQ		FIONREAD
#define TIOCLINUX	0x541C
#define TIOCCONS	0x541D
#define TIOCGSERIAL	0x541E
#define TIOCSSERIAL	0x541F
#define TIOCPKT		0x5420
#define FIONBIO		0x5421
#define TIOCNOTTY	0x5422
#define TIOCSETD	0x5423
#define TIOCGETD	0x5424
#define TCSBRKP		0x5425
#define TIOCSBRK	0x5427
#define TIOCCBRK	0x5428
#define TIOCGSID	0x5429
#define TIOCVHANGUP	0x5437
#define TIOCGLCKTRMIOS	0x5456
#define TIOCSLCKTRMIOS	0x5457
#define TIOCMIWAIT	0x545C
#define TIOCGICOUNT	0x545D
#endif
#ifndef TCGETS2
#define TCGETS2		0x802C542A
#define TCSETS2		0x402C542B
#define TCSETSW2	0x402C542C
#define TCSETSF2	0x402C542D
#endif
#ifndef TCGETX
#define TCGETX		0x5432
#define TCSETX		0x5433
#define TCSETXF		0x5434
#define TCSETXW		0x5435
#endif
#ifndef TIOCGDEV
#define TIOCGDEV	0x80045432
#endif
#ifndef TIOCGEXCL
#define TIOCGEXCL	0x80045440
#endif

/* Pseudo-terminal masters. */
#ifndef TIOCGPTN
#define TIOCGPTN	0x80045430
#endif
#ifndef TIOCSPTLCK
#define TIOCSPTLCK	0x40045431
#endif
#ifndef TIOCSIG
#define TIOCSIG		0x40045436
#endif
#ifndef TIOCGPKT
#define TIOCGPKT	0x80045438
#endif
#ifndef TIOCGPTLCK
#define TIOCGPTLCK	0x80045439
#endif

/* The status byte a packet-mode master reads before its data. */
#ifndef TIOCPKT_DATA
#define TIOCPKT_DATA		0x00
#define TIOCPKT_FLUSHREAD	0x01
#define TIOCPKT_FLUSHWRITE	0x02
#define TIOCPKT_STOP		0x04
#define TIOCPKT_START		0x08
#define TIOCPKT_NOSTOP		0x10
#define TIOCPKT_DOSTOP		0x20
#define TIOCPKT_IOCTL		0x40
#endif

/* Modem-control lines (TIOCMGET and friends). */
#ifndef TIOCM_LE
#define TIOCM_LE	0x001
#define TIOCM_DTR	0x002
#define TIOCM_RTS	0x004
#define TIOCM_ST	0x008
#define TIOCM_SR	0x010
#define TIOCM_CTS	0x020
#define TIOCM_CAR	0x040
#define TIOCM_RNG	0x080
#define TIOCM_DSR	0x100
#define TIOCM_CD	TIOCM_CAR
#define TIOCM_RI	TIOCM_RNG
#define TIOCM_OUT1	0x2000
#define TIOCM_OUT2	0x4000
#define TIOCM_LOOP	0x8000
#endif

/* The line counters of TIOCGICOUNT, 80 bytes. */
struct serial_icounter_struct {
	int cts, dsr, rng, dcd;
	int rx, tx;
	int frame, overrun, parity, brk;
	int buf_overrun;
	int reserved[9];
};

#ifdef __cplusplus
static_assert(sizeof(struct serial_icounter_struct) == 80, "serial_icounter_struct is 80 bytes");
#endif

#endif
