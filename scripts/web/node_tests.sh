#!/usr/bin/env bash
# Sourced by scripts/web/test.sh: the core's tests as built with emcc in build-web/, run by
# node on the real file system (ctest runs each program through node). These cannot run
# there, and are left out by name:
WEB_TESTS_LEFT_OUT=(
    # They start threads: the single-thread core has none (its work runs in place).
    'WorkerPoolTest\.' 'ZlibThreads\.' 'ConcurrentJobsTest\.'
    'HelperThreadTest\.RunsHandedWorkInOrderOnItsOwnThread'
    # They start processes (the CLI, or a child killed at each step): node's wasm has none.
    'Cli\.' 'CliMapTest\.' 'CliDocumentsTest\.' 'CliInfoPictureTest\.' 'CommitRecord\.AKill' 'PairCommitTest\..*Killed'
    'FolderLock\.AnotherProcess' 'ChildProcess\.'
    # File locks and named pipes: emscripten's file system has neither (the page keeps one
    # job at a time with the browser's Web Locks, and a picked file is always a plain file).
    'FolderLock\.' 'Platform\.TwoOpenFilesExcludeEachOthersLock'
    'AtomicFile\.TidyingRemovesOnlyDeadWritersTemporaryFiles'
    'Reader\.AFifoIsRefused' 'FileListTest\.UnreadableList' 'LoadTileIndexTest\.UnreadableList'
    'DataFolderTest\.AnArchiveIsMissingUnless'
    # Positions past 4 GiB: emscripten 3.1.6 cuts a file position to 32 bits; no archive
    # of the game comes near (their own offsets are 32 bits).
    'Platform\.PositionedReadsAndWritesPastFourGigabytes'
)

run_node_tests() {
    local pattern
    pattern=$(IFS='|'; echo "${WEB_TESTS_LEFT_OUT[*]}")
    echo "Left out under node: ${#WEB_TESTS_LEFT_OUT[@]} patterns (scripts/web/node_tests.sh says why)."
    ctest --test-dir "$MOSAICO_ROOT/build-web" --output-on-failure -j "$JOBS" -E "$pattern"
}
