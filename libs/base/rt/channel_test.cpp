/*
 * Runs channels against real threads: delivery from several senders, capacity limits, and the ways
 * a wait can end, namely a message, a timeout, a stop request or the other side going away. Errors
 * are checked by kind, and a failed send must give its message back. The 2 ms sleeps only make it
 * likely that the other thread is already waiting.
 */
#include "base/rt/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace velloran::base::rt {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ClosesForTheReceiverWhenTheLastSenderGoes) {
  auto [tx, rx] = unbounded_channel<std::string>();
  Sender<std::string> tx2 = tx;
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(std::to_string(i)).has_value());
  });
  ASSERT_TRUE(tx2.send("last").has_value());
  producer.join();
  // The thread's sender is gone once it is joined, so this drops the last one. Without it the loop
  // below would wait in recv() forever, since only an error ends it.
  tx2.reset();

  // Everything queued before the close is still delivered, in each sender's order.
  int next = 0;
  // The two senders race, so "last" may arrive before, between or after the numbers; only its
  // presence can be checked.
  bool saw_last = false;
  for (;;) {
    auto r = rx.recv();
    if (!r) {
      EXPECT_EQ(r.error(), RecvError::Disconnected);
      break;
    }
    if (*r == "last") {
      saw_last = true;
    } else {
      EXPECT_EQ(*r, std::to_string(next++));
    }
  }
  EXPECT_EQ(next, 1000);
  EXPECT_TRUE(saw_last);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(Channel, DroppedReceiverHandsMessagesBack) {
  auto [tx, rx] = channel<std::unique_ptr<int>>(1);
  ASSERT_TRUE(tx.send(std::make_unique<int>(1)).has_value());
  // A sender blocked on the full channel is released by the drop.
  std::thread blocked([&] {
    auto r = tx.send(std::make_unique<int>(2));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(*r.error().value, 2);
    EXPECT_FALSE(r.error().stopped);
  });
  std::this_thread::sleep_for(2ms);
  rx.reset();
  blocked.join();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.try_send(std::make_unique<int>(3)).has_value());
}

TEST(Channel, BoundedSendWaitsForRoom) {
  auto [tx, rx] = channel<int>(2);
  ASSERT_TRUE(tx.send(1).has_value());
  ASSERT_TRUE(tx.try_send(2).has_value());
  EXPECT_FALSE(tx.try_send(3).has_value());  // full

  std::atomic<bool> sent = false;
  std::thread producer([&, tx = tx]() mutable {
    ASSERT_TRUE(tx.send(3).has_value());
    sent = true;
  });
  std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(sent);
  // Taking 1 frees one of the two slots, which lets the producer queue 3 behind 2.
  EXPECT_EQ(rx.recv().value(), 1);
  producer.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(rx.recv().value(), 2);
  EXPECT_EQ(rx.recv().value(), 3);

  // A stop request ends the wait and hands the message back.
  ASSERT_TRUE(tx.send(4).has_value());
  // The channel was emptied above, so 4 and 5 fill both slots again and 6 has to wait.
  ASSERT_TRUE(tx.send(5).has_value());
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(2ms);
    stop.request_stop();
  });
  auto r = tx.send(6, stop.get_token());
  stopper.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().stopped);
  EXPECT_EQ(r.error().value, 6);
}

TEST(Channel, ReceiveWithTimeoutAndStop) {
  auto [tx, rx] = unbounded_channel<int>();
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  EXPECT_EQ(rx.recv_timeout(3ms).error(), RecvError::Empty);

  std::thread late([tx = tx]() mutable {
    std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(tx.send(9).has_value());
  });
  EXPECT_EQ(rx.recv_timeout(10s).value(), 9);  // wakes on the message, not the timeout
  late.join();

  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(2ms);
    stop.request_stop();
  });
  EXPECT_EQ(rx.recv(stop.get_token()).error(), RecvError::Stopped);
  // The token is already stopped by now, so this covers a request made before the call.
  EXPECT_EQ(rx.recv_timeout(10s, stop.get_token()).error(), RecvError::Stopped);
  stopper.join();

  // The copy held by the late thread ended with it, so this is the last sender.
  tx.reset();
  EXPECT_EQ(rx.recv_timeout(10s).error(), RecvError::Disconnected);  // at once, not after 10 s
}

}  // namespace
}  // namespace velloran::base::rt
