#!/bin/sh
# Sets up, builds and runs the whole test suite; then the parsers and loaders
# again under AddressSanitizer and UndefinedBehaviorSanitizer, and the tests
# that run several threads under ThreadSanitizer.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs="$(nproc)"

cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs" --target base_test engine_test imp_test jsonfile_test expand_test bridge_test app_test \
  service_http_test service_test
for t in base/base_test engine/engine_test imp/imp_test jsonfile/jsonfile_test expand/expand_test bridge/bridge_test app/app_test \
  service/service_http_test service/service_test; do
  echo "== asan: $t"
  build-asan/$t --gtest_brief=1
done

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs" --target engine_test watcher_test storage_test expand_test bridge_test desktop_sim_test app_test \
  service_http_test service_test service_desktop_test
echo "== tsan"
build-tsan/engine/engine_test --gtest_brief=1 --gtest_filter='Concurrency.*'
build-tsan/watcher/watcher_test --gtest_brief=1 --gtest_filter='*SeveralThreads*'
build-tsan/storage/storage_test --gtest_brief=1 --gtest_filter='*Concurrent*'
build-tsan/expand/expand_test --gtest_brief=1 --gtest_filter='*SeveralThreads*'
build-tsan/bridge/bridge_test --gtest_brief=1
build-tsan/desktop/desktop_sim_test --gtest_brief=1
build-tsan/app/app_test --gtest_brief=1
build-tsan/service/service_http_test --gtest_brief=1
build-tsan/service/service_test --gtest_brief=1
build-tsan/service/service_desktop_test --gtest_brief=1
echo "all tests passed"
