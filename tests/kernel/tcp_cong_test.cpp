/* The congestion-control registry: required operations, unique names,
 * the allowed list (all-or-nothing, listed in registration order), and
 * switching a socket's algorithm by name. */
#include <kovra/kselftest.h>
#include "kt_tcp_sock.h"
#include <kovra/tcp_cong.h>
#include <kovra/errno.h>
#include <kovra/string.h>

static u32 kt_cong_inits;

static void kt_cong_init(struct sock *sk)
{
	kt_cong_inits++;
}

static struct tcp_congestion_ops kt_cong_a = {
	.init = kt_cong_init,
	.ssthresh = tcp_reno_ssthresh,
	.cong_avoid = tcp_reno_cong_avoid,
	.name = "kt_cong_a",
};

static struct tcp_congestion_ops kt_cong_restricted = {
	.ssthresh = tcp_reno_ssthresh,
	.cong_avoid = tcp_reno_cong_avoid,
	.name = "kt_cong_r",
};

KSELFTEST(tcp_cong_register_checks)
{
	struct tcp_congestion_ops same_name = {
		.ssthresh = tcp_reno_ssthresh,
		.cong_avoid = tcp_reno_cong_avoid,
		.name = "reno",
	};
	struct tcp_congestion_ops no_ssthresh = {
		.cong_avoid = tcp_reno_cong_avoid,
		.name = "kt_cong_x",
	};
	struct tcp_congestion_ops no_window = {
		.ssthresh = tcp_reno_ssthresh,
		.name = "kt_cong_y",
	};
	char buf[TCP_CA_BUF_MAX];
	bool ecn = true;

	KT_EXPECT_EQ(tcp_register_congestion_control(&same_name), -EEXIST);
	KT_EXPECT_EQ(tcp_register_congestion_control(&no_ssthresh), -EINVAL);
	KT_EXPECT_EQ(tcp_register_congestion_control(&no_window), -EINVAL);

	/* CUBIC registered after Reno and was made the default at the end
	 * of start-up. */
	tcp_get_available_congestion_control(buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "cubic reno");
	tcp_get_default_congestion_control(buf);
	KT_EXPECT_STREQ(buf, "cubic");

	/* Keys and names map onto each other. */
	u32 key = tcp_ca_get_key_by_name("reno", &ecn);
	KT_EXPECT(key != TCP_CA_UNSPEC);
	KT_EXPECT(!ecn);
	KT_EXPECT(tcp_ca_get_name_by_key(key, buf) == buf);
	KT_EXPECT_STREQ(buf, "reno");
	KT_EXPECT(tcp_ca_get_name_by_key(key + 1, buf) == nullptr);

	/* A short list buffer is never overrun. */
	memset(buf, 'x', sizeof(buf));
	tcp_get_available_congestion_control(buf, 3);
	KT_EXPECT_STREQ(buf, "cu");
	KT_EXPECT_EQ(buf[3], 'x');
}

KSELFTEST(tcp_cong_allowed_list)
{
	char buf[TCP_CA_BUF_MAX];
	char val[TCP_CA_BUF_MAX];

	KT_EXPECT_EQ(tcp_register_congestion_control(&kt_cong_a), 0);
	KT_EXPECT_EQ(tcp_register_congestion_control(&kt_cong_a), -EEXIST);
	tcp_get_available_congestion_control(buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "cubic reno kt_cong_a");
	/* A new algorithm needs privilege until it is allowed. */
	tcp_get_allowed_congestion_control(buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "cubic reno");

	strcpy(val, "kt_cong_a reno");
	KT_EXPECT_EQ(tcp_set_allowed_congestion_control(val), 0);
	tcp_get_allowed_congestion_control(buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "reno kt_cong_a");	/* list order, not written order */

	strcpy(val, "reno nosuch");
	KT_EXPECT_EQ(tcp_set_allowed_congestion_control(val), -ENOENT);
	tcp_get_allowed_congestion_control(buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "reno kt_cong_a");	/* unchanged */

	/* Making one the default moves it to the head and allows it. */
	strcpy(val, "reno");
	KT_EXPECT_EQ(tcp_set_allowed_congestion_control(val), 0);
	KT_EXPECT_EQ(tcp_set_default_congestion_control("kt_cong_a"), 0);
	tcp_get_default_congestion_control(buf);
	KT_EXPECT_STREQ(buf, "kt_cong_a");
	tcp_get_allowed_congestion_control(buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "kt_cong_a reno");

	/* Back as start-up left it. */
	KT_EXPECT_EQ(tcp_set_default_congestion_control("cubic"), 0);
	tcp_unregister_congestion_control(&kt_cong_a);
	tcp_get_available_congestion_control(buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "cubic reno");
	tcp_get_default_congestion_control(buf);
	KT_EXPECT_STREQ(buf, "cubic");
	tcp_get_allowed_congestion_control(buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "cubic reno");
}

KSELFTEST(tcp_cong_socket_choice)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	struct inet_connection_sock *icsk;

	if (!sk) {
		KT_SKIP("no memory");
		return;
	}
	icsk = inet_csk(sk);
	KT_EXPECT_EQ(tcp_register_congestion_control(&kt_cong_a), 0);
	KT_EXPECT_EQ(tcp_register_congestion_control(&kt_cong_restricted), 0);

	tcp_assign_congestion_control(sk);
	KT_EXPECT(icsk->icsk_ca_ops == &cubictcp);	/* the default */
	KT_EXPECT(!icsk->icsk_ca_setsockopt);

	KT_EXPECT_EQ(tcp_set_congestion_control(sk, "nosuch"), -ENOENT);
	KT_EXPECT(icsk->icsk_ca_ops == &cubictcp);

	kt_cong_inits = 0;
	icsk->icsk_ca_priv[0] = 0x55;
	KT_EXPECT_EQ(tcp_set_congestion_control(sk, "kt_cong_a"), 0);
	KT_EXPECT(icsk->icsk_ca_ops == &kt_cong_a);
	KT_EXPECT(icsk->icsk_ca_setsockopt);
	KT_EXPECT_EQ(kt_cong_inits, 1u);	/* started: not CLOSE */
	KT_EXPECT_EQ(icsk->icsk_ca_priv[0], 0u);

	/* The same one again only records the choice. */
	KT_EXPECT_EQ(tcp_set_congestion_control(sk, "kt_cong_a"), 0);
	KT_EXPECT_EQ(kt_cong_inits, 1u);

	/* A route that locks the algorithm forbids switching. */
	icsk->icsk_ca_dst_locked = 1;
	KT_EXPECT_EQ(tcp_set_congestion_control(sk, "reno"), -EPERM);
	icsk->icsk_ca_dst_locked = 0;

	/* Kernel context holds every capability: restricted is fine. */
	KT_EXPECT_EQ(tcp_set_congestion_control(sk, "kt_cong_r"), 0);
	KT_EXPECT(icsk->icsk_ca_ops == &kt_cong_restricted);

	tcp_cleanup_congestion_control(sk);
	KT_EXPECT(icsk->icsk_ca_ops == nullptr);
	tcp_unregister_congestion_control(&kt_cong_a);
	tcp_unregister_congestion_control(&kt_cong_restricted);
	kt_tcp_free(sk);
}
