/* The segment size of a TCP connection: the MSS of a path MTU (network,
 * TCP and option headers off, the peer's MSS and 48 bytes as bounds) and
 * its inverse, half the peer's largest window as a cap, the bottom of the
 * search range while the path MTU is probed, and the SACK blocks of the
 * next segment. */
#include <gtest/gtest.h>
#include <kovra/tcp.h>
#include <kovra/sock.h>
#include <kovra/net_namespace.h>

namespace kovra {
int sysctl_tcp_timestamps = 1;
int sysctl_tcp_window_scaling = 1;
int sysctl_tcp_sack = 1;
int sysctl_tcp_workaround_signed_windows = 0;
int sysctl_tcp_rmem[3] = { 4096, 87380, 6 * 1024 * 1024 };
u32 sysctl_rmem_max = 212992;
volatile unsigned long jiffies = 100000;
}

using namespace kovra;

namespace {

struct TcpMss : ::testing::Test {
	struct tcp_sock tp {};
	struct sock *sk = reinterpret_cast<struct sock *>(&tp);
	struct inet_connection_sock_af_ops af {};
	struct net net {};

	void SetUp() override
	{
		af.net_header_len = 20;
		tp.inet_conn.icsk_af_ops = &af;
		tp.tcp_header_len = 20;
		tp.rx_opt.mss_clamp = 1460;
		tp.max_window = 65535;
		net.ipv4.sysctl_tcp_base_mss = 1024;
		sock_net_set(sk, &net);
	}
};

struct MssCase {
	u32 pmtu;
	u16 header_len;
	u16 clamp;
	u16 ext_hdr_len;
	u32 max_window;
	unsigned int mss;
};

TEST_F(TcpMss, SyncMssTable)
{
	const MssCase cases[] = {
		{ 1500, 32, 1460, 0, 65535, 1448 },	/* timestamps */
		{ 1500, 20, 1460, 0, 65535, 1460 },
		{ 1500, 20, 1460, 12, 65535, 1448 },	/* IP options */
		{ 1500, 20, 536, 0, 65535, 536 },	/* the peer's MSS */
		{ 9000, 32, 8960, 0, 2000, 1000 },	/* half the window */
		{ 1500, 20, 1460, 0, 500, 500 },	/* a tiny window stays whole */
		{ 1500, 52, 1460, 0, 60, 60 },
		{ 1500, 20, 1460, 0, 40, 48 },		/* yet never below 68 - header */
		{ 60, 20, 1460, 0, 65535, 48 },		/* at least 48 */
	};
	for (const MssCase &c : cases) {
		tp.tcp_header_len = c.header_len;
		tp.rx_opt.mss_clamp = c.clamp;
		tp.inet_conn.icsk_ext_hdr_len = c.ext_hdr_len;
		tp.max_window = c.max_window;
		EXPECT_EQ(tcp_sync_mss(sk, c.pmtu), c.mss) << "pmtu " << c.pmtu;
		EXPECT_EQ(tp.mss_cache, c.mss);
		EXPECT_EQ(tp.inet_conn.icsk_pmtu_cookie, c.pmtu);
	}
}

TEST_F(TcpMss, MtuAndMssAreInverse)
{
	tp.tcp_header_len = 32;
	for (int mtu = 576; mtu <= 9000; mtu += 71) {
		int mss = tcp_mtu_to_mss(sk, mtu);

		if (mtu <= 1500)
			EXPECT_EQ(tcp_mss_to_mtu(sk, mss), mtu) << mtu;
		else
			EXPECT_EQ(mss, 1448) << mtu;	/* the peer's MSS */
	}
	/* Options every segment carries come off; the bare form keeps them. */
	EXPECT_EQ(__tcp_mtu_to_mss(sk, 1500), 1460);
	EXPECT_EQ(tcp_mtu_to_mss(sk, 1500), 1448);
}

TEST_F(TcpMss, ProbingStartsAtTheBaseMss)
{
	net.ipv4.sysctl_tcp_mtu_probing = 1;
	tcp_mtup_init(sk);
	EXPECT_FALSE(tp.inet_conn.icsk_mtup.enabled);

	net.ipv4.sysctl_tcp_mtu_probing = 2;
	tcp_mtup_init(sk);
	EXPECT_TRUE(tp.inet_conn.icsk_mtup.enabled);
	EXPECT_EQ(tp.inet_conn.icsk_mtup.search_high, 1500);
	EXPECT_EQ(tp.inet_conn.icsk_mtup.search_low, 1064);
	EXPECT_EQ(tp.inet_conn.icsk_mtup.probe_timestamp, 100000u);
	/* Segments keep to the bottom of the range; a smaller path lowers
	 * its top. */
	EXPECT_EQ(tcp_sync_mss(sk, 1500), 1024u);
	EXPECT_EQ(tcp_sync_mss(sk, 1400), 1024u);
	EXPECT_EQ(tp.inet_conn.icsk_mtup.search_high, 1400);
}

TEST_F(TcpMss, CurrentMssLeavesRoomForPendingSackBlocks)
{
	tp.tcp_header_len = 32;
	tp.rx_opt.tstamp_ok = 1;
	tp.rx_opt.sack_ok = TCP_SACK_SEEN;
	tcp_sync_mss(sk, 1500);
	EXPECT_EQ(tcp_current_mss(sk), 1448u);
	/* Two blocks to report: 4 + 2 * 8 option bytes more. */
	tp.rx_opt.num_sacks = 2;
	EXPECT_EQ(tcp_current_mss(sk), 1428u);
	/* The cached MSS itself does not change. */
	EXPECT_EQ(tp.mss_cache, 1448u);
}

}
