# The packing of class, package and member names: a library of its own, as
# the linker and the module-file writer pack and unpack names too.
add_library(jvm_packed_names STATIC ${CMAKE_CURRENT_LIST_DIR}/PackedNames.cpp)
target_include_directories(jvm_packed_names PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(jvm_packed_names PUBLIC jvm_crypto)
set_target_properties(jvm_packed_names PROPERTIES CXX_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)

# jvm_core: VM records, object memory, transient memory, threads and the
# interpreter. Reaches the device only through its table of host callbacks
# (HostInterface.h), which the host layer fills.
add_library(jvm_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ArrayAccess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ArrayResize.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChunkCompaction.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClassInit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CollectionPolicy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Collector.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CopyOnWrite.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Exceptions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FlashEdition.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FlashPasses.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrameWalks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostServices.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Interpreter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JavaThreads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LockChecks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MemoryStats.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MethodRecords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NativeSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModuleCleanup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModuleUse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Monitors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ObjectAllocator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ObjectGroups.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ObjectStorage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Profiler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PersistentObjects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NamedClasses.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Processes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProxyDispatch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RunLoop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StringIntern.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThreadDiagnostics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThreadPool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TransientHeap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TypeTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VmInstance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VmModule.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VmServices.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VmThread.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WorkBuffers.cpp
)
target_include_directories(jvm_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(jvm_core PUBLIC tarnel_platform jvm_float)
# Names of methods that calls on proxy objects are turned into are unpacked.
target_link_libraries(jvm_core PRIVATE jvm_packed_names)
# The member access rule, shared by the verifier and the object services.
target_sources(jvm_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/MemberAccess.cpp)
# The floating-point instructions, run a stretch at a time apart from the
# threaded handlers, in handlers of their own.
# Each of its handlers keeps its own dispatch (no shared tails), so that the
# processor predicts each handler's successor apart. Its functions and
# handler entries are aligned as the interpreter's are (below), so that
# their speed does not change with the size of the code the linker puts
# before them.
target_sources(jvm_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FloatChain.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/FloatChain.cpp PROPERTIES COMPILE_OPTIONS
    "-fno-crossjumping;-falign-functions=64;-falign-jumps=32;--param=align-threshold=65536")
# The list of the event log's live snapshots, whose nodes live in transient memory.
target_sources(jvm_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/EventLogSnapshots.cpp)
set_target_properties(jvm_core PROPERTIES CXX_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
# The handlers' speed depends on where their code falls against the
# processor's 64-byte fetch and op-cache lines: with the interpreter's
# functions on a 64-byte boundary it stays the same whatever the linker puts
# before them, instead of changing by a tenth or more with unrelated code.
# Inside the dispatch function every handler is a jump target; with those on
# 32-byte boundaries a handler no longer straddles two fetch blocks because
# of the size of the code before it (a tenth off the array loops). They are
# aligned as targets reached by jumps only, so no padding lies on a path that
# runs (aligning every label padded the fall-through paths inside the
# handlers: a twentieth of the instructions run were padding). The compiler
# aligns such targets only when it takes them for frequent, which the
# threshold makes every one of them. The blocks keep the order of the source
# (each handler's fast path first, its rarer paths behind it) instead of the
# order that the compiler's estimate of an indirect dispatch gives, which put
# the fast paths of some handlers at the end of the function.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/Interpreter.cpp PROPERTIES COMPILE_OPTIONS
    "-falign-functions=64;-falign-jumps=32;--param=align-threshold=65536;-freorder-blocks-algorithm=simple")
# The hard test mode: every allocation point runs a collection first, so a
# raw object address held across an allocation goes stale at once.
option(TARNEL_VM_STRESS_GC "Collect at every VM allocation point (test builds)" OFF)
if(TARNEL_VM_STRESS_GC)
    target_compile_definitions(jvm_core PUBLIC TARNEL_VM_STRESS_GC)
endif()

# A fake host for the core's tests and benchmarks: device memory from the
# arena, a flash record pointer table and recorded output, and a runner of
# programs written by the module assembler (tools/modfile).
add_library(jvm_core_fakehost STATIC
    ${CMAKE_CURRENT_LIST_DIR}/test/FakeHost.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test/ReachabilityChecker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test/VmProgram.cpp)
target_link_libraries(jvm_core_fakehost PUBLIC jvm_core tarnel_modfile)

tarnel_add_test(jvm_core_memory_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/test/TransientHeapTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/ObjectModelTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/ObjectStorageTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/ArrayAccessTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/ArrayResizeTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/RefFieldIterTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/FlashEditionTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/VmServicesTest.cpp
    LIBS jvm_core_fakehost)

tarnel_add_test(jvm_core_collector_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/test/AllocationFailureTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/CollectorTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/CollectionPolicyTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/FlashPassesTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/MemoryStatsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/ObjectGroupsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/PersistentObjectsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/WorkBuffersTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/ThreadPoolTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/TransientRelocationTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/HeapProgramsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/DeviceActivityTest.cpp
    LIBS jvm_core_fakehost)

tarnel_add_test(jvm_core_interpreter_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/test/InterpreterTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/OpcodeFormsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/JavaThreadsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/FrameWalksTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/ThreadDiagnosticsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/LockChecksTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/ProfilerTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/FloatOpcodesTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/TypeTestsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/ProxyDispatchTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/ExceptionsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/StringInternTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/float_path_mode.cpp
    LIBS jvm_core_fakehost)
tarnel_leak_check_properties(vm_test_leaks)
# The same programs again with every instruction coming back to the loop (the
# single-step view of the handler table): both dispatch forms give the same results.
gtest_discover_tests(jvm_core_interpreter_tests
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "single_step."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${vm_test_leaks} TIMEOUT ${TARNEL_TEST_TIMEOUT} ENVIRONMENT "TARNEL_VM_HANDLER_VIEW=single-step")
# The floating-point opcodes again on the software path alone (the host's fast path off).
gtest_discover_tests(jvm_core_interpreter_tests
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "software_path."
    TEST_FILTER "InterpreterFloat.*"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${vm_test_leaks} TIMEOUT ${TARNEL_TEST_TIMEOUT} ENVIRONMENT "TARNEL_SOFT_FLOAT_PATH=software")

# The VM's test programs again in the hard test mode: a collection at every
# allocation point, so that an object address held across one goes stale.
# A program that fills the heap collects thousands of times there (minutes
# in the sanitizer build), so these runs get three times the usual limit.
math(EXPR TARNEL_STRESS_TEST_TIMEOUT "${TARNEL_TEST_TIMEOUT} * 3")
foreach(stressed jvm_core_memory_tests jvm_core_collector_tests jvm_core_interpreter_tests)
    gtest_discover_tests(${stressed}
        DISCOVERY_MODE PRE_TEST
        TEST_PREFIX "stress."
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES ${vm_test_leaks} TIMEOUT ${TARNEL_STRESS_TEST_TIMEOUT} COST ${TARNEL_COST_LONG} ENVIRONMENT "TARNEL_VM_STRESS_GC=1")
endforeach()

# Fuzz target of the module assembler's parser; plain builds run a short
# deterministic smoke run as a test.
add_executable(jvm_core_assembler_fuzz ${CMAKE_CURRENT_LIST_DIR}/test/fuzz/ModuleAssemblerFuzz.cpp)
target_link_libraries(jvm_core_assembler_fuzz PRIVATE jvm_core_fakehost tarnel_fuzz_main)
add_test(NAME jvm_core_assembler_fuzz_smoke COMMAND jvm_core_assembler_fuzz --random 3000)
set_tests_properties(jvm_core_assembler_fuzz_smoke PROPERTIES TIMEOUT ${TARNEL_TEST_TIMEOUT})

# Fuzz target of the memory management: operation sequences in the hard test
# mode, checked by the reachability checker; a short random run is a test.
add_executable(jvm_core_memory_fuzz ${CMAKE_CURRENT_LIST_DIR}/test/fuzz/MemoryOpsFuzz.cpp)
target_link_libraries(jvm_core_memory_fuzz PRIVATE jvm_core_fakehost tarnel_fuzz_main)
add_test(NAME jvm_core_memory_fuzz_smoke COMMAND jvm_core_memory_fuzz --random 200)
set_tests_properties(jvm_core_memory_fuzz_smoke PROPERTIES TIMEOUT ${TARNEL_TEST_TIMEOUT})

# Fuzz target of the profiler's position tables over preloaded (possibly
# damaged) keyed blocks; a short random run is a test.
add_executable(jvm_core_profile_fuzz ${CMAKE_CURRENT_LIST_DIR}/test/fuzz/ProfileTableFuzz.cpp)
target_link_libraries(jvm_core_profile_fuzz PRIVATE jvm_core_fakehost tarnel_fuzz_main)
add_test(NAME jvm_core_profile_fuzz_smoke COMMAND jvm_core_profile_fuzz --random 2000)
set_tests_properties(jvm_core_profile_fuzz_smoke PROPERTIES TIMEOUT ${TARNEL_TEST_TIMEOUT})

# The packing of names on its own.
tarnel_add_test(jvm_core_packed_names_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/PackedNamesTest.cpp
    LIBS jvm_packed_names)

# The member access rule on its own.
tarnel_add_test(jvm_core_access_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/MemberAccessTest.cpp
    LIBS jvm_core)
