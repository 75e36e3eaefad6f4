// The settings window service alone in a process, on a fresh home folder with
// the program's word lists loaded, for the tests and the benchmark that
// measure what one request costs it. Prints "address key" on one line, serves
// until its standard input ends, then removes the folder.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/test_ui.h"
#include "service/service.h"
#include "storage/store.h"

int main() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qmd-child-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::string home = tmpl;
  int rc = 1;
  {
    storage::Store store(home);
    // The lists were written just now, by this process: no save waits on them.
    store.setSettleTimeForTesting(std::chrono::milliseconds(0));
    app::testing::FakeUi ui;
    ui.home = home;
    app::Shell shell(store, ui);
    if (!store.initData() && !shell.loadWordLists()) {
      shell.configureEngine();
      store.loadLists(*shell.appEngine);
      service::Service svc(shell);
      if (svc.start().ok()) {
        std::printf("%s %s\n", svc.server().addr().c_str(), svc.server().key().c_str());
        std::fflush(stdout);
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        svc.stop();
        rc = 0;
      }
    }
  }
  std::filesystem::remove_all(home);
  return rc;
}
