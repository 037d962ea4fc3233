// The ONNX Runtime C API as this program uses it: the shared library is loaded with dlopen, and
// only the entries we call are declared, each at its fixed position in the runtime's table of
// function pointers (the table only ever grows at its end, so positions never move).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace velloran::embed::ort {

// Opaque runtime objects.
struct Status;
struct Env;
struct SessionOptions;
struct Session;
struct RunOptions;
struct Value;
struct TypeInfo;
struct TensorInfo;
struct MemoryInfo;
struct Allocator;

// Runtime enumerations (C enums: int-sized).
enum LoggingLevel : int { kLogVerbose = 0, kLogInfo = 1, kLogWarning = 2, kLogError = 3, kLogFatal = 4 };
enum ElementType : int { kElementFloat = 1, kElementInt64 = 7 };
enum OnnxType : int { kOnnxTensor = 1 };
enum AllocatorKind : int { kDeviceAllocator = 0, kArenaAllocator = 1 };
enum MemKind : int { kMemDefault = 0 };
enum DeviceKind : int { kDeviceCpu = 0, kDeviceGpu = 1, kDeviceFpga = 2, kDeviceNpu = 3 };
// Level 3 adds layout optimisations to basic and extended; "all" is 99.
enum GraphOptimization : int { kOptDisableAll = 0, kOptBasic = 1, kOptExtended = 2, kOptLayout = 3, kOptAll = 99 };
enum DevicePolicy : int {
  kPolicyDefault = 0,
  kPolicyPreferCpu = 1,
  kPolicyPreferNpu = 2,
  kPolicyPreferGpu = 3,
  kPolicyMaxPerformance = 4,
  kPolicyMaxEfficiency = 5,
  kPolicyMinOverallPower = 6,
};

using LogCallback = void (*)(void* param, int severity, const char* category, const char* log_id,
                             const char* code_location, const char* message);

// The runtime's function table, as far as we call it. `gap_*` members stand for the entries we
// never call; every declared entry's position is checked below.
struct Api {
  void* gap_0[1];
  int (*GetErrorCode)(const Status*);                  // 1
  const char* (*GetErrorMessage)(const Status*);       // 2
  void* gap_3[1];
  Status* (*CreateEnvWithCustomLogger)(LogCallback, void* param, int level, const char* log_id, Env** out);  // 4
  Status* (*EnableTelemetryEvents)(const Env*);        // 5
  void* gap_6[1];
  Status* (*CreateSession)(const Env*, const char* model_path, const SessionOptions*, Session** out);  // 7
  void* gap_8[1];
  Status* (*Run)(Session*, const RunOptions*, const char* const* input_names, const Value* const* inputs,
                 std::size_t input_count, const char* const* output_names, std::size_t output_count,
                 Value** outputs);                     // 9
  Status* (*CreateSessionOptions)(SessionOptions** out);  // 10
  void* gap_11[12];
  Status* (*SetSessionGraphOptimizationLevel)(SessionOptions*, int level);  // 23
  Status* (*SetIntraOpNumThreads)(SessionOptions*, int threads);           // 24
  void* gap_25[5];
  Status* (*SessionGetInputCount)(const Session*, std::size_t* out);        // 30
  Status* (*SessionGetOutputCount)(const Session*, std::size_t* out);       // 31
  void* gap_32[1];
  Status* (*SessionGetInputTypeInfo)(const Session*, std::size_t index, TypeInfo** out);   // 33
  Status* (*SessionGetOutputTypeInfo)(const Session*, std::size_t index, TypeInfo** out);  // 34
  void* gap_35[1];
  Status* (*SessionGetInputName)(const Session*, std::size_t index, Allocator*, char** out);   // 36
  Status* (*SessionGetOutputName)(const Session*, std::size_t index, Allocator*, char** out);  // 37
  void* gap_38[11];
  Status* (*CreateTensorWithDataAsOrtValue)(const MemoryInfo*, void* data, std::size_t bytes, const int64_t* shape,
                                            std::size_t rank, int element_type, Value** out);  // 49
  void* gap_50[1];
  Status* (*GetTensorMutableData)(Value*, void** out);  // 51
  void* gap_52[3];
  Status* (*CastTypeInfoToTensorInfo)(const TypeInfo*, const TensorInfo** out);  // 55
  Status* (*GetOnnxTypeFromTypeInfo)(const TypeInfo*, int* out);                  // 56
  void* gap_57[3];
  Status* (*GetTensorElementType)(const TensorInfo*, int* out);              // 60
  Status* (*GetDimensionsCount)(const TensorInfo*, std::size_t* out);        // 61
  Status* (*GetDimensions)(const TensorInfo*, int64_t* out, std::size_t n);  // 62
  void* gap_63[3];
  Status* (*GetTypeInfo)(const Value*, TypeInfo** out);  // 66
  void* gap_67[1];
  Status* (*CreateMemoryInfo)(const char* name, int allocator, int device_id, int mem_kind, MemoryInfo** out);  // 68
  void* gap_69[2];
  Status* (*MemoryInfoGetName)(const MemoryInfo*, const char** out);  // 71
  void* gap_72[4];
  Status* (*AllocatorFree)(Allocator*, void* p);  // 76
  void* gap_77[1];
  Status* (*GetAllocatorWithDefaultOptions)(Allocator** out);  // 78
  void* gap_79[14];
  void (*ReleaseStatus)(Status*);                  // 93
  void (*ReleaseMemoryInfo)(MemoryInfo*);          // 94
  void (*ReleaseSession)(Session*);                // 95
  void (*ReleaseValue)(Value*);                    // 96
  void* gap_97[1];
  void (*ReleaseTypeInfo)(TypeInfo*);              // 98
  void* gap_99[1];
  void (*ReleaseSessionOptions)(SessionOptions*);  // 100
  void* gap_101[93];
  Status* (*GetTensorMemoryInfo)(const Value*, const MemoryInfo** out);  // 194
  void* gap_195[30];
  void (*MemoryInfoGetDeviceType)(const MemoryInfo*, int* out);  // 225
  void* gap_226[79];
  Status* (*SessionOptionsSetEpSelectionPolicy)(SessionOptions*, int policy);  // 305
};

#define VELLORAN_ORT_AT(member, index) \
  static_assert(offsetof(Api, member) == (index) * sizeof(void*), #member " is not at position " #index)
VELLORAN_ORT_AT(GetErrorCode, 1);
VELLORAN_ORT_AT(GetErrorMessage, 2);
VELLORAN_ORT_AT(CreateEnvWithCustomLogger, 4);
VELLORAN_ORT_AT(EnableTelemetryEvents, 5);
VELLORAN_ORT_AT(CreateSession, 7);
VELLORAN_ORT_AT(Run, 9);
VELLORAN_ORT_AT(CreateSessionOptions, 10);
VELLORAN_ORT_AT(SetSessionGraphOptimizationLevel, 23);
VELLORAN_ORT_AT(SetIntraOpNumThreads, 24);
VELLORAN_ORT_AT(SessionGetInputCount, 30);
VELLORAN_ORT_AT(SessionGetOutputCount, 31);
VELLORAN_ORT_AT(SessionGetInputTypeInfo, 33);
VELLORAN_ORT_AT(SessionGetOutputTypeInfo, 34);
VELLORAN_ORT_AT(SessionGetInputName, 36);
VELLORAN_ORT_AT(SessionGetOutputName, 37);
VELLORAN_ORT_AT(CreateTensorWithDataAsOrtValue, 49);
VELLORAN_ORT_AT(GetTensorMutableData, 51);
VELLORAN_ORT_AT(CastTypeInfoToTensorInfo, 55);
VELLORAN_ORT_AT(GetOnnxTypeFromTypeInfo, 56);
VELLORAN_ORT_AT(GetTensorElementType, 60);
VELLORAN_ORT_AT(GetDimensionsCount, 61);
VELLORAN_ORT_AT(GetDimensions, 62);
VELLORAN_ORT_AT(GetTypeInfo, 66);
VELLORAN_ORT_AT(CreateMemoryInfo, 68);
VELLORAN_ORT_AT(MemoryInfoGetName, 71);
VELLORAN_ORT_AT(AllocatorFree, 76);
VELLORAN_ORT_AT(GetAllocatorWithDefaultOptions, 78);
VELLORAN_ORT_AT(ReleaseStatus, 93);
VELLORAN_ORT_AT(ReleaseMemoryInfo, 94);
VELLORAN_ORT_AT(ReleaseSession, 95);
VELLORAN_ORT_AT(ReleaseValue, 96);
VELLORAN_ORT_AT(ReleaseTypeInfo, 98);
VELLORAN_ORT_AT(ReleaseSessionOptions, 100);
VELLORAN_ORT_AT(GetTensorMemoryInfo, 194);
VELLORAN_ORT_AT(MemoryInfoGetDeviceType, 225);
VELLORAN_ORT_AT(SessionOptionsSetEpSelectionPolicy, 305);
#undef VELLORAN_ORT_AT

// The API version we ask for and the runtime series we accept.
inline constexpr uint32_t kApiVersion = 24;
inline constexpr const char* kVersionPrefix = "1.24.";

struct Runtime {
  const Api* api;
  std::string version;  // the runtime's own version string
};

// Loads the runtime once per process and returns it (or the reason it cannot be used). The
// library is looked for in $VELLORAN_ONNXRUNTIME, beside the program, in the build's
// third_party/onnxruntime folder, then by the dynamic loader's search.
base::Result<const Runtime*, std::string> runtime();

// The process-wide environment, created on first use and never released: log identifier
// "default", every runtime message (verbose and up) handed to the structured log under the target
// `velloran_embed::onnxruntime`, telemetry events switched on, no global thread pools.
base::Result<Env*, std::string> environment();

// The message of a failed call, releasing the status; empty for success (a null status).
std::string take_error(const Api& api, Status* status);

}  // namespace velloran::embed::ort
