// Two table components over one table in two processes see each other's
// changes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/components/component_fixture.h"

namespace tessel::testing {
namespace {

class TwoProcessTest : public TComponentTest {};

// One byte is a signal that the sender's changes are done; its value carries no meaning.
void Send(int fd) {
  const char c = 1;
  ASSERT_EQ(write(fd, &c, 1), 1);
}

bool Receive(int fd) {
  char c = 0;
  // Waits until a byte arrives. End of file and errors both give false.
  return read(fd, &c, 1) == 1;
}

TEST_F(TwoProcessTest, EachSeesTheOthersChanges) {
  // The component is freed at once; only its table is needed.
  delete CreateEverything("Shared");
  database_->Close();
  Session().Close();  // nothing of the engine is shared with the child

  // One pipe for each direction, [0] to read and [1] to write. They must exist before the fork so
  // that both processes hold them.
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child: append "child", wait, then expect the parent's record.
    int status = 1;
    try {
      TTesselTable* table = NewTable("Shared");
      table->Open();
      table->AppendRecord({TVariant(), TVariant("child")});
      // Sent only after the append, so the parent's refresh can count on finding the record.
      Send(toParent[1]);
      if (Receive(toChild[0])) {
        table->Refresh();
        status = table->RecordCount() == 2 &&
                         table->Locate("Name", TVariant("parent"), 0)
                     ? 0
                     : 2;
      }
      table->Close();
    } catch (...) {
      // The exit status is the child's only report: 0 success, 1 no signal, 2 wrong records, 3 an
      // exception.
      status = 3;
    }
    // _exit ends the child without running the test framework's copy or its cleanup.
    _exit(status);
  }
  TTesselTable* table = NewTable("Shared");
  table->Open();
  ASSERT_TRUE(Receive(toParent[0]));
  table->Refresh();
  EXPECT_EQ(table->RecordCount(), 1);
  table->First();
  EXPECT_EQ(table->FieldByName("Name").AsString(), "child");
  table->Edit();
  table->FieldByName("Grp").SetAsInteger(7);
  table->Post();
  table->AppendRecord({TVariant(), TVariant("parent")});
  Send(toChild[1]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

}  // namespace
}  // namespace tessel::testing
