/*
 * Exercises the hand-declared function table against the real library. The second test follows one
 * session from its options through metadata and tensors to a run, so each stage needs the handles
 * made before it. Steps that produce a needed handle use ASSERT and stop the test, while most
 * plain comparisons use EXPECT and let it go on.
 */
#include "embed/onnx_runtime.h"

#include <gtest/gtest.h>

#include <memory>

#include "embed/test_peers.h"

namespace velloran::embed::ort {
namespace {

namespace t = velloran::embed::testing;

TEST(OnnxRuntime, LoadsVersion124WithApi24) {
  VELLORAN_REQUIRE_FIXTURE(t::ort_library());
  auto rt = runtime();
  ASSERT_TRUE(rt) << rt.error();
  EXPECT_EQ((*rt)->version, "1.24.3");
}

// Each declared entry is called and its observable effect or error text checked, so that an
// entry declared at the wrong position shows here (the session options' effect on the runtime's
// own log is checked by the embedder tests).
TEST(OnnxRuntime, DeclaredEntriesBehaveAsTheirPositionsSay) {
  VELLORAN_REQUIRE_FIXTURE(t::ort_library());
  VELLORAN_REQUIRE_FIXTURE(t::tiny_model("ok"));
  auto rt = runtime();
  ASSERT_TRUE(rt) << rt.error();
  const Api& api = *(*rt)->api;
  auto env = environment();
  ASSERT_TRUE(env) << env.error();

  SessionOptions* options = nullptr;
  ASSERT_EQ(take_error(api, api.CreateSessionOptions(&options)), "");
  // The guard releases the options even when a later ASSERT leaves the test early. It is declared
  // before session_guard, so the session is released first.
  std::unique_ptr<SessionOptions, void (*)(SessionOptions*)> options_guard(options, api.ReleaseSessionOptions);
  // 42 is none of the declared levels, and the error text proves that the call reached the level
  // setter.
  EXPECT_EQ(take_error(api, api.SetSessionGraphOptimizationLevel(options, 42)), "graph_optimization_level is not valid");
  EXPECT_EQ(take_error(api, api.SetSessionGraphOptimizationLevel(options, kOptLayout)), "");
  EXPECT_EQ(take_error(api, api.SetIntraOpNumThreads(options, 1)), "");
  EXPECT_EQ(take_error(api, api.SessionOptionsSetEpSelectionPolicy(options, kPolicyMaxEfficiency)), "");

  Session* session = nullptr;
  // The status is kept here instead of going straight to take_error, because its code must be read
  // before take_error releases it.
  Status* missing = api.CreateSession(*env, "/nonexistent/model.onnx", options, &session);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(api.GetErrorCode(missing), 3);  // NO_SUCHFILE
  EXPECT_NE(take_error(api, missing).find("/nonexistent/model.onnx"), std::string::npos);
  ASSERT_EQ(take_error(api, api.CreateSession(*env, t::tiny_model("ok").c_str(), options, &session)), "");
  std::unique_ptr<Session, void (*)(Session*)> session_guard(session, api.ReleaseSession);

  std::size_t inputs = 0, outputs = 0;
  ASSERT_EQ(take_error(api, api.SessionGetInputCount(session, &inputs)), "");
  ASSERT_EQ(take_error(api, api.SessionGetOutputCount(session, &outputs)), "");
  EXPECT_EQ(inputs, 2u);
  EXPECT_EQ(outputs, 2u);
  Allocator* alloc = nullptr;
  ASSERT_EQ(take_error(api, api.GetAllocatorWithDefaultOptions(&alloc)), "");
  struct Slot {
    bool output;
    std::size_t index;
    const char* name;
    int element;
    std::vector<int64_t> dims;  // -1 for a named dimension
  };
  // The expected ranks differ (2 for the inputs, 3 and 2 for the outputs) and so do the element
  // types, so an entry that returned a constant would fail on at least one slot.
  const Slot slots[] = {
      {false, 0, "input_ids", kElementInt64, {-1, -1}},
      {false, 1, "attention_mask", kElementInt64, {-1, -1}},
      {true, 0, "last_hidden_state", kElementFloat, {-1, -1, 768}},
      {true, 1, "sentence_embedding", kElementFloat, {-1, 768}},
  };
  for (const auto& s : slots) {
    SCOPED_TRACE(s.name);
    char* name = nullptr;
    ASSERT_EQ(take_error(api, s.output ? api.SessionGetOutputName(session, s.index, alloc, &name)
                                       : api.SessionGetInputName(session, s.index, alloc, &name)),
              "");
    EXPECT_STREQ(name, s.name);
    // The runtime allocated the name with alloc, so it goes back to the same allocator, and only
    // after the comparison above has read it.
    EXPECT_EQ(take_error(api, api.AllocatorFree(alloc, name)), "");
    TypeInfo* info = nullptr;
    ASSERT_EQ(take_error(api, s.output ? api.SessionGetOutputTypeInfo(session, s.index, &info)
                                       : api.SessionGetInputTypeInfo(session, s.index, &info)),
              "");
    int onnx_type = 0;
    EXPECT_EQ(take_error(api, api.GetOnnxTypeFromTypeInfo(info, &onnx_type)), "");
    EXPECT_EQ(onnx_type, kOnnxTensor);
    const TensorInfo* tensor = nullptr;
    ASSERT_EQ(take_error(api, api.CastTypeInfoToTensorInfo(info, &tensor)), "");
    int element = 0;
    std::size_t rank = 0;
    EXPECT_EQ(take_error(api, api.GetTensorElementType(tensor, &element)), "");
    EXPECT_EQ(element, s.element);
    EXPECT_EQ(take_error(api, api.GetDimensionsCount(tensor, &rank)), "");
    // GetDimensions writes into memory the caller provides, so the vector gets its size from the
    // rank first.
    std::vector<int64_t> dims(rank);
    EXPECT_EQ(take_error(api, api.GetDimensions(tensor, dims.data(), rank)), "");
    EXPECT_EQ(dims, s.dims);
    // tensor is a view into info and has no release of its own, so info must outlive the last read
    // of it.
    api.ReleaseTypeInfo(info);
  }

  struct Memory {
    const char* name;
    int device;
  };
  // Two names with different device kinds show that the answer depends on the object. Creating the
  // "Cuda" description needs no GPU, since it allocates no device memory.
  for (const Memory& m : {Memory{"Cpu", kDeviceCpu}, Memory{"Cuda", kDeviceGpu}}) {
    SCOPED_TRACE(m.name);
    MemoryInfo* info = nullptr;
    ASSERT_EQ(take_error(api, api.CreateMemoryInfo(m.name, kDeviceAllocator, 0, kMemDefault, &info)), "");
    const char* name = nullptr;
    EXPECT_EQ(take_error(api, api.MemoryInfoGetName(info, &name)), "");
    EXPECT_STREQ(name, m.name);
    // -1 is neither expected kind, so a call that writes nothing is noticed. This entry returns no
    // status to check.
    int device = -1;
    api.MemoryInfoGetDeviceType(info, &device);
    EXPECT_EQ(device, m.device);
    api.ReleaseMemoryInfo(info);
  }

  MemoryInfo* cpu = nullptr;
  ASSERT_EQ(take_error(api, api.CreateMemoryInfo("Cpu", kDeviceAllocator, 0, kMemDefault, &cpu)), "");
  std::unique_ptr<MemoryInfo, void (*)(MemoryInfo*)> cpu_guard(cpu, api.ReleaseMemoryInfo);
  // Two rows of two ids; the mask switches off the last position of the second row.
  int64_t data[4] = {2, 9259, 2, 0};
  int64_t mask[4] = {1, 1, 1, 0};
  const int64_t shape[2] = {2, 2};
  Value* too_small = nullptr;
  // A 2 by 2 shape of 8-byte integers needs 32 bytes, but only 2 * 8 = 16 are offered, which gives
  // the two numbers in the message.
  EXPECT_EQ(take_error(api, api.CreateTensorWithDataAsOrtValue(cpu, data, 2 * sizeof(int64_t), shape, 2,
                                                               kElementInt64, &too_small)),
            "not enough space: expected 32, got 16");
  Value* ids = nullptr;
  Value* masks = nullptr;
  ASSERT_EQ(take_error(api, api.CreateTensorWithDataAsOrtValue(cpu, data, sizeof data, shape, 2, kElementInt64, &ids)), "");
  ASSERT_EQ(take_error(api, api.CreateTensorWithDataAsOrtValue(cpu, mask, sizeof mask, shape, 2, kElementInt64, &masks)), "");
  void* wrapped = nullptr;
  EXPECT_EQ(take_error(api, api.GetTensorMutableData(ids, &wrapped)), "");
  EXPECT_EQ(wrapped, static_cast<void*>(data));  // the tensor wraps our memory, no copy

  // Only the second name is wrong, so the error must single it out.
  const char* bad_names[2] = {"input_ids", "token_type_ids"};
  const char* names[2] = {"input_ids", "attention_mask"};
  const Value* values[2] = {ids, masks};
  const char* out_names[1] = {"sentence_embedding"};
  // A null output slot asks the runtime to allocate the result, which this test then has to
  // release.
  Value* out = nullptr;
  EXPECT_EQ(take_error(api, api.Run(session, nullptr, bad_names, values, 2, out_names, 1, &out)),
            "Invalid input name: token_type_ids");
  ASSERT_EQ(take_error(api, api.Run(session, nullptr, names, values, 2, out_names, 1, &out)), "");
  TypeInfo* info = nullptr;
  ASSERT_EQ(take_error(api, api.GetTypeInfo(out, &info)), "");
  const TensorInfo* tensor = nullptr;
  ASSERT_EQ(take_error(api, api.CastTypeInfoToTensorInfo(info, &tensor)), "");
  std::size_t rank = 0;
  EXPECT_EQ(take_error(api, api.GetDimensionsCount(tensor, &rank)), "");
  std::vector<int64_t> dims(rank);
  EXPECT_EQ(take_error(api, api.GetDimensions(tensor, dims.data(), rank)), "");
  // One row for each of the two input rows, and the model's fixed width of 768.
  EXPECT_EQ(dims, (std::vector<int64_t>{2, 768}));
  api.ReleaseTypeInfo(info);
  // This memory description belongs to out, so it is not released here and is read before out goes
  // away.
  const MemoryInfo* where = nullptr;
  ASSERT_EQ(take_error(api, api.GetTensorMemoryInfo(out, &where)), "");
  const char* where_name = nullptr;
  EXPECT_EQ(take_error(api, api.MemoryInfoGetName(where, &where_name)), "");
  EXPECT_STREQ(where_name, "Cpu");
  // The input tensors only borrow data and mask, so releasing them leaves the arrays alone.
  api.ReleaseValue(out);
  api.ReleaseValue(ids);
  api.ReleaseValue(masks);
}

}  // namespace
}  // namespace velloran::embed::ort
