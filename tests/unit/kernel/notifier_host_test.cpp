// Notifier chains: what needs a second thread or a stuck lock to show. Host only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <vorna/errno.h>
#include <vorna/notifier.h>
#include <vorna/rcupdate.h>
#include <vorna/start.h>

namespace {

int ok_cb(notifier_entry *, unsigned long, void *) { return NOTIFY_OK; }

// Each statement runs in a child that a stuck lock would keep from exiting.
#define EXPECT_RETURNS(stmt) \
	EXPECT_EXIT({ alarm(5); stmt; _exit(0); }, testing::ExitedWithCode(0), "")

TEST(NotifierHost, EmptyBlockingWalkTakesNoSemaphore)
{
	BLOCKING_NOTIFIER_HEAD(chain);

	down_write(&chain.rwsem);
	EXPECT_RETURNS(if (blocking_notifier_call_chain(&chain, 1, nullptr) != NOTIFY_DONE) _exit(1));
	up_write(&chain.rwsem);
}

TEST(NotifierHost, RegistrationWhileBootingTakesNoSemaphore)
{
	BLOCKING_NOTIFIER_HEAD(chain);
	notifier_entry nb = {ok_cb, nullptr, 0};

	down_write(&chain.rwsem);
	EXPECT_RETURNS({
		system_state = SYSTEM_BOOTING;
		if (blocking_notifier_chain_register(&chain, &nb) ||
		    blocking_notifier_chain_unregister(&chain, &nb))
			_exit(1);
	});
	up_write(&chain.rwsem);
	// Once running, the writer's lock is taken: the child never gets through.
	down_write(&chain.rwsem);
	EXPECT_EXIT({ alarm(1); (void)blocking_notifier_chain_register(&chain, &nb); _exit(0); },
		    testing::KilledBySignal(SIGALRM), "");
	up_write(&chain.rwsem);
}

TEST(NotifierHost, AtomicUnregisterWaitsForReadersEvenWhenNotFound)
{
	ATOMIC_NOTIFIER_HEAD(chain);
	notifier_entry nb = {ok_cb, nullptr, 0};
	std::atomic<bool> inside{false}, left{false};

	std::thread reader([&] {
		rcu_read_lock();
		inside = true;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		left = true;
		rcu_read_unlock();
	});
	while (!inside)
		std::this_thread::yield();
	EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &nb), -ENOENT);
	EXPECT_TRUE(left);
	reader.join();
}

} // namespace
