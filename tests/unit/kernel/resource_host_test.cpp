// The resource trees: users of a muxed region take turns. Host only (threads).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <vorna/ioport.h>

namespace {

TEST(ResourceHost, MuxedRegionWaitsForTheHolder)
{
	ioport_resource.child = nullptr;
	resource *first = request_muxed_region(0x2e, 2, "superio");
	ASSERT_NE(first, nullptr);

	// Without the muxed flag the second user is refused at once.
	EXPECT_EQ(request_region(0x2e, 2, "other"), nullptr);

	std::atomic<resource *> second{nullptr};
	std::atomic<bool> done{false};
	std::thread waiter([&] {
		second = request_muxed_region(0x2e, 2, "superio");
		done = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_FALSE(done);
	release_region(0x2e, 2);
	waiter.join();
	ASSERT_NE(second.load(), nullptr);
	EXPECT_EQ(second.load()->start, 0x2eu);
	release_region(0x2e, 2);
	EXPECT_EQ(ioport_resource.child, nullptr);
}

} // namespace
