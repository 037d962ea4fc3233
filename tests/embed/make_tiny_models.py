#!/usr/bin/python3
"""Writes tiny ONNX models with the embedding model's inputs and outputs, one folder each:

  ok/          "sentence_embedding" = masked mean over the sequence of a small table lookup
  width384/    the same with 384 values per text
  no_output/   only "last_hidden_state"
  zero/        "sentence_embedding" all zeros
  short/       "sentence_embedding" of shape [1, 768] whatever the batch size
  scalar/      "sentence_embedding" without dimensions
  extra_input/ also requires a "token_type_ids" input

Usage: make_tiny_models.py OUT_DIR. Without the onnx module it writes nothing and says so.
"""
import os
import sys

try:
    import numpy as np
    import onnx
    from onnx import TensorProto, helper, numpy_helper
except ImportError as e:  # the tests report the missing fixture
    print(f"make_tiny_models: {e}; tiny models not written", file=sys.stderr)
    sys.exit(0)

ROWS = 97


def build(width, variant):
    rng = np.random.default_rng(20240917)
    table = rng.standard_normal((ROWS, width)).astype(np.float32)
    ids = helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["n", "L"])
    mask = helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["n", "L"])
    hidden = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["n", "L", width])
    inits = [
        numpy_helper.from_array(table, "table"),
        numpy_helper.from_array(np.array(ROWS, dtype=np.int64), "rows"),
        numpy_helper.from_array(np.array([2], dtype=np.int64), "axis2"),
        numpy_helper.from_array(np.array([1], dtype=np.int64), "axis1"),
        numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero"),
    ]
    inputs = [ids, mask]
    first = "input_ids"
    if variant == "extra_input":
        inputs.append(helper.make_tensor_value_info("token_type_ids", TensorProto.INT64, ["n", "L"]))
        first = "ids_plus_types"
    nodes = [
        helper.make_node("Add", ["input_ids", "token_type_ids"], ["ids_plus_types"]),
    ] if variant == "extra_input" else []
    nodes += [
        helper.make_node("Mod", [first, "rows"], ["row"]),
        helper.make_node("Gather", ["table", "row"], ["last_hidden_state"], axis=0),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "axis2"], ["mask3"]),
        helper.make_node("Mul", ["last_hidden_state", "mask3"], ["masked"]),
        helper.make_node("ReduceSum", ["masked", "axis1"], ["summed"], keepdims=0),
        helper.make_node("ReduceSum", ["mask3", "axis1"], ["count"], keepdims=0),
        helper.make_node("Div", ["summed", "count"], ["mean"]),
    ]
    outputs = [hidden]
    if variant == "zero":
        nodes.append(helper.make_node("Mul", ["mean", "zero"], ["sentence_embedding"]))
    elif variant == "short":
        nodes.append(helper.make_node("ReduceMean", ["mean"], ["sentence_embedding"], axes=[0], keepdims=1))
    elif variant == "scalar":
        nodes.append(helper.make_node("ReduceSum", ["mean"], ["sentence_embedding"], keepdims=0))
    elif variant != "no_output":
        nodes.append(helper.make_node("Identity", ["mean"], ["sentence_embedding"]))
    if variant != "no_output":
        shape = {"short": [1, width], "scalar": []}.get(variant, ["n", width])
        outputs.append(helper.make_tensor_value_info("sentence_embedding", TensorProto.FLOAT, shape))
    graph = helper.make_graph(nodes, "tiny_embedding", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def main():
    out = sys.argv[1]
    for name, width, variant in [
        ("ok", 768, "ok"),
        ("width384", 384, "ok"),
        ("no_output", 768, "no_output"),
        ("zero", 768, "zero"),
        ("short", 768, "short"),
        ("scalar", 768, "scalar"),
        ("extra_input", 768, "extra_input"),
    ]:
        folder = os.path.join(out, name)
        os.makedirs(folder, exist_ok=True)
        onnx.save(build(width, variant), os.path.join(folder, "model_q4.onnx"))


if __name__ == "__main__":
    main()
