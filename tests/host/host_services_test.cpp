// The services around the library: the fatal assertion report, the message
// pump that storage objects run, and the host string service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/allocator.h"
#include "quarnelite/host.h"

namespace {

using namespace qnhost;

// Escapes a literal text for the regular expressions of death tests.
std::string Literal(const std::string& text) {
  // Each character that has a meaning in a regular expression gets a backslash, so "list.cpp"
  // becomes "list\.cpp" and its dot matches nothing but a dot.
  std::string pattern;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// Padding for both sides of the 26-character title: 22 + 26 + 22 gives the 70 columns checked
// below.
const std::string kTitle(22, ' ');

TEST(AssertFailureDeathTest, ReportsTitleMessageAndTerminationOnStandardError) {
  std::string title = kTitle + "Quarnelite assertion error" + kTitle;
  ASSERT_EQ(title.size(), 70u);
  std::string expected = title +
                         "\nAssertion error, Quarnelite is aborting the application.\n"
                         "Condition = size > 0\nFile = list.cpp, line = 42\nempty list 7\n"
                         "Application terminated\n";
  // The failing call runs in a child process, so its abort does not end the test run. The anchors
  // at both ends make the pattern cover the whole of standard error: extra output before or after
  // the report fails the test.
  EXPECT_DEATH(_QNAssertFailure("size > 0", "list.cpp", 42, "empty list %d", 7),
               "^" + Literal(expected) + "$");
}

TEST(AssertFailureDeathTest, CutsTheDetailAt127AndTheMessageAt255Characters) {
  const std::string detail(300, 'd');
  // The two cases separate the two limits. With one-character names the text before the detail
  // takes 91 characters, so 91 + 127 = 218 stays under 255 and just the detail is cut. With
  // 60-character names it takes 209, the whole would be 336, and the message ends after 46
  // characters of detail.
  struct Case {
    std::string condition;
    std::string file;
  } cases[] = {{"c", "f"}, {std::string(60, 'c'), std::string(60, 'f')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition.size());
    std::string whole =
        "Assertion error, Quarnelite is aborting the application.\nCondition = " + c.condition +
        "\nFile = " + c.file + ", line = -1\n" + std::string(127, 'd');
    // For the short case this changes nothing, since substr stops at the end of the 218
    // characters.
    std::string shown = whole.substr(0, 255);
    EXPECT_DEATH(_QNAssertFailure(c.condition.c_str(), c.file.c_str(), -1, "%s", detail.c_str()),
                 "\n" + Literal(shown) + "\nApplication terminated\n$");
  }
}

// A window class whose procedure records what reaches it.
class PumpTest : public ::testing::Test {
 protected:
  // The window procedure is a plain function without access to the fixture, so the record lives in
  // static storage. It outlives each test, which is why SetUp clears it.
  static std::vector<MSG>& Seen() {
    static std::vector<MSG> seen;
    return seen;
  }

  static LRESULT Recorder(HWND window, uint16_t message, WPARAM wParam, LPARAM lParam) {
    // Messages below WM_USER, such as those sent on creation and destruction, are left out, so the
    // tests can count exactly what they posted.
    if (message >= WM_USER) Seen().push_back(MSG{window, message, wParam, lParam});
    // Posts from inside a dispatch, to show that the pump picks up late arrivals. WM_USER + 10
    // posts nothing itself, so the chain ends after one step.
    if (message == WM_USER + 9) PostMessage(window, WM_USER + 10, 0, 0);
    return DefWindowProc(window, message, wParam, lParam);
  }

  void SetUp() override {
    Seen().clear();
    WNDCLASS c = {};
    c.lpfnWndProc = Recorder;
    c.lpszClassName = "PumpRecorder";
    // The fixture's address serves as a unique instance handle. UnregisterClass in TearDown must
    // get the same value to find the class.
    c.hInstance = this;
    ASSERT_NE(RegisterClass(&c), 0);
    first = CreateWindow("PumpRecorder", "first", 0, 10, 10, nullptr, this, nullptr);
    second = CreateWindow("PumpRecorder", "second", 0, 10, 10, nullptr, this, nullptr);
    ASSERT_TRUE(first && second);
  }

  void TearDown() override {
    // The windows go before the class, because a class with a living window cannot be
    // unregistered.
    DestroyWindow(first);
    DestroyWindow(second);
    EXPECT_TRUE(UnregisterClass("PumpRecorder", this));
    MSG left;
    // A message left in the queue would turn up in the next test.
    EXPECT_FALSE(PeekMessage(&left, nullptr, 0, 0, PM_REMOVE));
  }

  HWND first = nullptr;
  HWND second = nullptr;
};

TEST_F(PumpTest, DispatchesPostedMessagesInOrderAndReturnsWhenEmpty) {
  ASSERT_TRUE(PostMessage(first, WM_USER + 1, 11, 111));
  ASSERT_TRUE(PostMessage(second, WM_USER + 2, 22, 222));
  ASSERT_TRUE(PostMessage(first, WM_USER + 3, 33, 333));
  ASSERT_TRUE(PostMessage(nullptr, WM_QUIT, 0, 0));  // dispatched like any other: to no one
  PumpMessages();
  // Four messages were posted, but the WM_QUIT has no window, so the recorder sees three.
  ASSERT_EQ(Seen().size(), 3u);
  const MSG expected[] = {
      {first, WM_USER + 1, 11, 111}, {second, WM_USER + 2, 22, 222}, {first, WM_USER + 3, 33, 333}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Seen()[i].hwnd, expected[i].hwnd);
    EXPECT_EQ(Seen()[i].message, expected[i].message);
    EXPECT_EQ(Seen()[i].wParam, expected[i].wParam);
    EXPECT_EQ(Seen()[i].lParam, expected[i].lParam);
  }
  // Shows that the WM_QUIT was taken out of the queue too, not left waiting.
  MSG left;
  EXPECT_FALSE(PeekMessage(&left, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(PumpTest, MessagesPostedWhileDispatchingAreDispatchedBeforeItReturns) {
  ASSERT_TRUE(PostMessage(first, WM_USER + 9, 0, 0));
  PumpMessages();
  // The first entry is the posted WM_USER + 9, the second the message that the recorder posted
  // while handling it.
  ASSERT_EQ(Seen().size(), 2u);
  EXPECT_EQ(Seen()[1].message, WM_USER + 10);
}

TEST_F(PumpTest, PumpOnAnEmptyQueueReturnsAtOnce) {
  PumpMessages();
  EXPECT_TRUE(Seen().empty());
}

TEST_F(PumpTest, PeekFiltersByWindowAndRangeAndKeepsWithoutRemove) {
  PostMessage(first, WM_USER + 1, 0, 0);
  PostMessage(second, WM_USER + 2, 0, 0);
  MSG message;
  // A range of 0 to 0 lets every message number through, so the window alone decides: the older
  // message for the first window is passed over.
  ASSERT_TRUE(PeekMessage(&message, second, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(message.message, WM_USER + 2);
  // The message is still there because the peek before did not remove it. The range leaves out
  // WM_USER + 1, although that was posted earlier.
  ASSERT_TRUE(PeekMessage(&message, nullptr, WM_USER + 2, WM_USER + 5, PM_REMOVE));
  EXPECT_EQ(message.hwnd, second);
  EXPECT_FALSE(PeekMessage(&message, second, 0, 0, PM_REMOVE));
  // Being skipped by both filters has not cost the first window its message.
  ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_USER + 1);
  // There is no key message to translate, so the answer is false.
  EXPECT_FALSE(TranslateMessage(&message));
}

TEST_F(PumpTest, MessagesOfADestroyedWindowAreDropped) {
  PostMessage(first, WM_USER + 1, 0, 0);
  PostMessage(second, WM_USER + 2, 0, 0);
  // Destroying the window also discards what is already queued for it; a later post to the dead
  // handle is refused.
  DestroyWindow(first);
  EXPECT_FALSE(PostMessage(first, WM_USER + 3, 0, 0));
  PumpMessages();
  ASSERT_EQ(Seen().size(), 1u);
  EXPECT_EQ(Seen()[0].hwnd, second);
  // Keeps TearDown from passing on a handle that is already destroyed.
  first = nullptr;
}

TEST_F(PumpTest, PostFailsCleanlyWhenTheQueueCannotGrow) {
  // Fill the queue up to its current capacity, then make the growth fail.
  int posted = 0;
  for (;;) {
    // An argument of 1 makes the next allocation fail and 0 switches that off. A post that fits
    // the current capacity allocates nothing and succeeds, so the loop ends at the first post that
    // has to grow the queue.
    qn::FailAllocationAfter(1);
    bool ok = PostMessage(first, WM_USER + 1, 0, 0);
    qn::FailAllocationAfter(0);
    if (!ok) break;
    ++posted;
    // Stops the test if posting never runs into a failing allocation.
    ASSERT_LT(posted, 100000);
  }
  PumpMessages();
  // The refused post neither lost nor duplicated the messages queued before it.
  EXPECT_EQ(static_cast<int>(Seen().size()), posted);
}

QNHostString Recording(const char* text, uint16_t length) {
  // The address of the marker is a recognizable handle that is not null. It is compared but not
  // read as a string, so it must not go to the text or free functions.
  static char marker;
  return length == 3 && text[0] == 'a' ? reinterpret_cast<QNHostString>(&marker) : nullptr;
}

TEST(HostStringTest, DefaultServiceMakesALengthPrefixedTerminatedCopy) {
  struct Case {
    const char* text;
    // The length decides, not the terminator: "with\0nul" keeps its inner zero as one of 8
    // characters, and "cut here" with length 3 gives "cut".
    uint16_t length;
  } cases[] = {{"", 0}, {"archive.zip", 11}, {"with\0nul", 8}, {"cut here", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QNHostString string = QNMakeHostString(c.text, c.length);
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(QNHostStringLength(string), c.length);
    // Both sides are built with an explicit length, so the characters after an inner zero are
    // compared as well.
    EXPECT_EQ(std::string(QNHostStringText(string), c.length), std::string(c.text, c.length));
    EXPECT_EQ(QNHostStringText(string)[c.length], '\0');
    // A different address proves that the text was copied.
    EXPECT_NE(QNHostStringText(string), c.text);
    QNFreeHostString(string);
  }
}

TEST(HostStringTest, NullTextAndNullHandlesReadAsEmpty) {
  // The length of 5 is ignored when there is no text to go with it.
  QNHostString string = QNMakeHostString(nullptr, 5);
  ASSERT_NE(string, nullptr);
  EXPECT_EQ(QNHostStringLength(string), 0);
  EXPECT_STREQ(QNHostStringText(string), "");
  QNFreeHostString(string);
  EXPECT_STREQ(QNHostStringText(nullptr), "");
  EXPECT_EQ(QNHostStringLength(nullptr), 0);
  QNFreeHostString(nullptr);
}

TEST(HostStringTest, AllocationFailureGivesNull) {
  qn::FailAllocationAfter(1);
  EXPECT_EQ(QNMakeHostString("abc", 3), nullptr);
  qn::FailAllocationAfter(0);
}

TEST(HostStringTest, AnInstalledServiceIsUsedUntilTheDefaultIsRestored) {
  QNHostStringService previous = QNSetHostStringService(Recording);
  // The handle and the null below both come straight from the installed function, with no fallback
  // to the default service.
  QNHostString made = QNMakeHostString("abc", 3);
  EXPECT_NE(made, nullptr);
  EXPECT_EQ(made, Recording("abc", 3));
  EXPECT_EQ(QNMakeHostString("xyz", 3), nullptr);  // whatever the service answers
  // Setting a service returns the one it replaces, and null selects the default again. The service
  // found at the start is then put back for later tests.
  EXPECT_EQ(QNSetHostStringService(nullptr), &Recording);
  QNSetHostStringService(previous);
  QNHostString copy = QNMakeHostString("abc", 3);
  EXPECT_STREQ(QNHostStringText(copy), "abc");
  QNFreeHostString(copy);
}

}  // namespace
