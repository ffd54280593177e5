#include "core/ops/calc/lanes.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/ops/calc/evaluator.h"
#include "core/ops/calc/output_cast.h"
#include "raster_lib/sample_convert.h"

namespace gorvex::ops::calc {

namespace {

// Samples per block: every register of a block stays in the core's cache.
constexpr size_t kLane = 2048;

using Operand = FloatProgram::Operand;
using Instr = FloatProgram::Instr;
using Op = FloatProgram::Op;

bool names_an_input(const Expr& e, const std::vector<LaneInput>& inputs) {
  if (e.kind == Expr::Kind::Name)
    return std::any_of(inputs.begin(), inputs.end(), [&](const LaneInput& in) { return in.name == e.name; });
  for (const auto& a : e.args)
    if (names_an_input(a, inputs)) return true;
  for (const auto& kw : e.keywords)
    if (names_an_input(kw.second, inputs)) return true;
  return false;
}

bool is_single(const kxraster::RasterData& d) { return d.get_if<float>() != nullptr; }

// What compiling a node gives: a weak scalar (folded), or a strong float
// array of dtype t held by an operand, or (t Bool) the boolean lane of a
// comparison, which only where(...) takes.
struct Node {
  std::optional<Val> weak;
  DType t = DType::F64;
  Operand operand;
  bool is_bool() const { return !weak && t == DType::Bool; }
};

class Compiler {
 public:
  explicit Compiler(const std::vector<LaneInput>& inputs) : inputs_(inputs) {}

  std::optional<Node> node(const Expr& e) {
    if (!names_an_input(e, inputs_)) {
      // Scalar subtrees are folded once; anything but a weak scalar (or an
      // error, which the general evaluator reports) stays general.
      Evaluator ev([](const std::string&) -> std::optional<Val> { return std::nullopt; });
      Result<Val> r = ev.eval(e);
      if (!r.ok() || r.value().is_arr()) return std::nullopt;
      Node n;
      n.weak = std::move(r).value();
      return n;
    }
    switch (e.kind) {
      case Expr::Kind::Name: {
        for (size_t i = 0; i < inputs_.size(); ++i) {
          if (inputs_[i].name != e.name) continue;
          Node n;
          n.t = is_single(*inputs_[i].data) ? DType::F32 : DType::F64;
          n.operand = {Operand::Kind::Input, static_cast<uint32_t>(i), 0};
          return n;
        }
        return std::nullopt;
      }
      case Expr::Kind::Unary: {
        std::optional<Node> a = node(e.args[0]);
        if (!a || a->weak || a->is_bool()) return std::nullopt;
        if (e.unary_op() == UnaryOp::Pos) return a;
        if (e.unary_op() != UnaryOp::Neg) return std::nullopt;
        return emit(Op::Neg, a->t, a->operand, Operand{});
      }
      case Expr::Kind::Binary: {
        Op op;
        switch (e.bin_op()) {
          case BinOp::Add: op = Op::Add; break;
          case BinOp::Sub: op = Op::Sub; break;
          case BinOp::Mul: op = Op::Mul; break;
          case BinOp::Div: op = Op::Div; break;
          default: return std::nullopt;
        }
        std::optional<Node> a, b;
        std::optional<DType> t = pair(e.args[0], e.args[1], a, b);
        if (!t) return std::nullopt;
        std::optional<Operand> x = convert(*a, *t), y = convert(*b, *t);
        if (!x || !y) return std::nullopt;
        return emit(op, *t, *x, *y);
      }
      case Expr::Kind::Compare: {
        // One comparison, typed as `compare` types it: both sides cast to
        // their result type, compared there.
        if (e.args.size() != 2 || e.cmp_ops.size() != 1) return std::nullopt;
        std::optional<Node> a, b;
        std::optional<DType> t = pair(e.args[0], e.args[1], a, b);
        if (!t) return std::nullopt;
        std::optional<Operand> x = convert(*a, *t), y = convert(*b, *t);
        if (!x || !y) return std::nullopt;
        Node n = emit(Op::Cmp, *t, *x, *y);
        code.back().cmp = e.cmp_ops[0];
        n.t = DType::Bool;
        return n;
      }
      case Expr::Kind::Call: {
        // where(condition, x, y) over a comparison: x and y cast to their
        // result type, as the where function casts them.
        if (e.name != "where" || e.args.size() != 3 || !e.keywords.empty()) return std::nullopt;
        std::optional<Node> c = node(e.args[0]);
        if (!c || !c->is_bool()) return std::nullopt;
        std::optional<Node> a, b;
        std::optional<DType> t = pair(e.args[1], e.args[2], a, b);
        if (!t) return std::nullopt;
        std::optional<Operand> x = convert(*a, *t), y = convert(*b, *t);
        if (!x || !y) return std::nullopt;
        Node n = emit(Op::Select, *t, *x, *y);
        code.back().c = c->operand;
        return n;
      }
      default: return std::nullopt;
    }
  }

  std::vector<Instr> code;
  uint32_t regs = 0;

 private:
  // Both operands compiled, neither a boolean lane, and their result type
  // when it is a float type.
  std::optional<DType> pair(const Expr& ea, const Expr& eb, std::optional<Node>& a, std::optional<Node>& b) {
    a = node(ea);
    if (!a || a->is_bool()) return std::nullopt;
    b = node(eb);
    if (!b || b->is_bool()) return std::nullopt;
    Result<DType> rt = result_type(typing_of(*a), typing_of(*b));
    if (!rt.ok()) return std::nullopt;
    const DType t = rt.value();
    if (t != DType::F32 && t != DType::F64) return std::nullopt;
    return t;
  }

  static Val typing_of(const Node& n) {
    if (n.weak) return *n.weak;
    return Val::arr(Arr::floats(n.t, Floats{}));
  }

  // The node as an operand of lane type t: weak scalars cast as the general
  // kernels cast them, float32 arrays widened for float64 lanes.
  std::optional<Operand> convert(const Node& n, DType t) {
    if (n.weak) {
      Result<Arr> c = n.weak->to(t, false);
      if (!c.ok() || c.value().size() != 1) return std::nullopt;
      return Operand{Operand::Kind::Const, 0, c.value().floats()[0]};
    }
    if (n.t == t) return n.operand;
    if (n.t == DType::F32 && t == DType::F64) return emit(Op::Widen, DType::F64, n.operand, Operand{}).operand;
    return std::nullopt;
  }

  Node emit(Op op, DType t, Operand a, Operand b) {
    Instr in;
    in.op = op;
    in.single = t == DType::F32;
    in.a = a;
    in.b = b;
    in.dst = regs++;
    code.push_back(in);
    Node n;
    n.t = t;
    n.operand = {Operand::Kind::Reg, in.dst, 0};
    return n;
  }

  const std::vector<LaneInput>& inputs_;
};

// d[i] = f(a, b) over n lanes, where a missing array stands for its constant.
template <class D, class T, class F>
void lanes2(D* __restrict d, const T* __restrict a, T ca, const T* __restrict b, T cb, size_t n, F f) {
  if (a && b) {
    for (size_t i = 0; i < n; ++i) d[i] = f(a[i], b[i]);
  } else if (a) {
    for (size_t i = 0; i < n; ++i) d[i] = f(a[i], cb);
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = f(ca, b[i]);
  }
}

template <class T>
void exec(Op op, T* d, const T* a, T ca, const T* b, T cb, size_t n) {
  switch (op) {
    case Op::Add: return lanes2(d, a, ca, b, cb, n, [](T x, T y) { return x + y; });
    case Op::Sub: return lanes2(d, a, ca, b, cb, n, [](T x, T y) { return x - y; });
    case Op::Mul: return lanes2(d, a, ca, b, cb, n, [](T x, T y) { return x * y; });
    case Op::Div: return lanes2(d, a, ca, b, cb, n, [](T x, T y) { return x / y; });
    case Op::Neg:
      for (size_t i = 0; i < n; ++i) d[i] = -a[i];
      return;
    case Op::Widen:
    case Op::Cmp:
    case Op::Select: return;  // handled by the caller
  }
}

template <class T>
void exec_compare(CmpOp op, uint8_t* d, const T* a, T ca, const T* b, T cb, size_t n) {
  switch (op) {
    case CmpOp::Lt: return lanes2(d, a, ca, b, cb, n, [](T x, T y) -> uint8_t { return x < y; });
    case CmpOp::Le: return lanes2(d, a, ca, b, cb, n, [](T x, T y) -> uint8_t { return x <= y; });
    case CmpOp::Gt: return lanes2(d, a, ca, b, cb, n, [](T x, T y) -> uint8_t { return x > y; });
    case CmpOp::Ge: return lanes2(d, a, ca, b, cb, n, [](T x, T y) -> uint8_t { return x >= y; });
    case CmpOp::Eq: return lanes2(d, a, ca, b, cb, n, [](T x, T y) -> uint8_t { return x == y; });
    case CmpOp::Ne: return lanes2(d, a, ca, b, cb, n, [](T x, T y) -> uint8_t { return x != y; });
  }
}

template <class T>
void exec_select(T* __restrict d, const uint8_t* __restrict c, const T* __restrict a, T ca, const T* __restrict b,
                 T cb, size_t n) {
  if (a && b) {
    for (size_t i = 0; i < n; ++i) d[i] = c[i] ? a[i] : b[i];
  } else if (a) {
    for (size_t i = 0; i < n; ++i) d[i] = c[i] ? a[i] : cb;
  } else if (b) {
    for (size_t i = 0; i < n; ++i) d[i] = c[i] ? ca : b[i];
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = c[i] ? ca : cb;
  }
}

// One result value into the output type, as the general path's to_output and
// the sample conversion give it.
template <class O, class P>
O store(P v, bool is_unsigned, const OutputLimits& l) {
  if constexpr (std::is_same_v<O, float>) {
    return static_cast<float>(v);
  } else if constexpr (std::is_same_v<O, double>) {
    return static_cast<double>(v);
  } else {
    if (std::isnan(v)) return 0;
    return kxraster::sample_from_f64<O>(round_to_int_output<P>(v, is_unsigned, l));
  }
}

}  // namespace

std::optional<FloatProgram> FloatProgram::compile(const Expr& expr, const std::vector<LaneInput>& inputs,
                                                  const std::optional<Val>& out_nodata) {
  for (const LaneInput& in : inputs) {
    if (!in.used) continue;
    if (!in.data || (!in.data->get_if<float>() && !in.data->get_if<double>())) return std::nullopt;
  }
  Compiler c(inputs);
  std::optional<Node> root = c.node(expr);
  if (!root || root->weak || root->is_bool()) return std::nullopt;
  FloatProgram p;
  p.inputs_ = inputs;
  p.code_ = std::move(c.code);
  p.regs_ = c.regs;
  p.result_ = root->operand;
  p.result_single_ = root->t == DType::F32;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!inputs[i].used || !inputs[i].nodata) continue;
    // Compared in the input's own type, as `input == nodata` is typed.
    const DType t = is_single(*inputs[i].data) ? DType::F32 : DType::F64;
    Result<Arr> nd = Val::real(*inputs[i].nodata).to(t, false);
    if (!nd.ok()) return std::nullopt;
    p.mask_inputs_.push_back(static_cast<uint32_t>(i));
    p.masks_.push_back(nd.value().floats()[0]);
  }
  if (!p.mask_inputs_.empty() && out_nodata) {
    Result<Arr> nv = out_nodata->to(DType::F64, false);
    if (!nv.ok()) return std::nullopt;
    p.blend_ = true;
    p.out_nodata_ = nv.value().floats()[0];
  }
  return p;
}

void FloatProgram::run(size_t start, size_t end, kxraster::RasterData& out, size_t out_offset) const {
  out.visit([&](auto& v) { run_typed(start, end, v.data() + out_offset); });
}

template <class O>
void FloatProgram::run_typed(size_t start, size_t end, O* out) const {
  // Registers are reused from block to block and from chunk to chunk.
  thread_local std::vector<double> scratch;
  if (scratch.size() < static_cast<size_t>(regs_) * kLane) scratch.resize(static_cast<size_t>(regs_) * kLane);
  double* regs = scratch.data();
  uint8_t mask[kLane];
  const kxraster::DataType out_type(kxraster::kDataTypeOf<O>);
  const OutputLimits limits = output_limits(out_type);
  const bool is_unsigned = !out_type.is_signed();

  for (size_t s = start; s < end; s += kLane) {
    const size_t n = std::min(kLane, end - s);
    auto f32 = [&](const Operand& o) -> const float* {
      if (o.kind == Operand::Kind::Reg) return reinterpret_cast<const float*>(regs + o.index * kLane);
      if (o.kind == Operand::Kind::Input)
        return inputs_[o.index].data->get_if<float>()->data() + inputs_[o.index].offset + s;
      return nullptr;
    };
    auto f64 = [&](const Operand& o) -> const double* {
      if (o.kind == Operand::Kind::Reg) return regs + o.index * kLane;
      if (o.kind == Operand::Kind::Input)
        return inputs_[o.index].data->get_if<double>()->data() + inputs_[o.index].offset + s;
      return nullptr;
    };
    for (const Instr& in : code_) {
      double* d = regs + in.dst * kLane;
      if (in.op == Op::Widen) {
        const float* a = f32(in.a);
        for (size_t i = 0; i < n; ++i) d[i] = static_cast<double>(a[i]);
      } else if (in.op == Op::Cmp) {
        uint8_t* flags = reinterpret_cast<uint8_t*>(d);
        if (in.single)
          exec_compare<float>(in.cmp, flags, f32(in.a), static_cast<float>(in.a.value), f32(in.b),
                              static_cast<float>(in.b.value), n);
        else
          exec_compare<double>(in.cmp, flags, f64(in.a), in.a.value, f64(in.b), in.b.value, n);
      } else if (in.op == Op::Select) {
        const uint8_t* flags = reinterpret_cast<const uint8_t*>(regs + in.c.index * kLane);
        if (in.single)
          exec_select<float>(reinterpret_cast<float*>(d), flags, f32(in.a), static_cast<float>(in.a.value), f32(in.b),
                             static_cast<float>(in.b.value), n);
        else
          exec_select<double>(d, flags, f64(in.a), in.a.value, f64(in.b), in.b.value, n);
      } else if (in.single) {
        exec<float>(in.op, reinterpret_cast<float*>(d), f32(in.a), static_cast<float>(in.a.value), f32(in.b),
                    static_cast<float>(in.b.value), n);
      } else {
        exec<double>(in.op, d, f64(in.a), in.a.value, f64(in.b), in.b.value, n);
      }
    }

    O* dst = out + s;
    if (!mask_inputs_.empty()) {
      std::fill(mask, mask + n, 0);
      for (size_t k = 0; k < mask_inputs_.size(); ++k) {
        const LaneInput& in = inputs_[mask_inputs_[k]];
        const double nd = masks_[k];
        if (const auto* fv = in.data->get_if<float>()) {
          const float* p = fv->data() + in.offset + s;
          for (size_t i = 0; i < n; ++i) mask[i] |= static_cast<double>(p[i]) == nd;
        } else {
          const double* p = in.data->get_if<double>()->data() + in.offset + s;
          for (size_t i = 0; i < n; ++i) mask[i] |= p[i] == nd;
        }
      }
    }
    auto write = [&](const auto* r) {
      using P = std::remove_cv_t<std::remove_pointer_t<decltype(r)>>;
      if (blend_) {
        // The blend promotes to float64, so the conversion runs in float64.
        for (size_t i = 0; i < n; ++i)
          dst[i] = store<O, double>(mask[i] ? out_nodata_ : static_cast<double>(r[i]), is_unsigned, limits);
      } else {
        for (size_t i = 0; i < n; ++i) dst[i] = store<O, P>(r[i], is_unsigned, limits);
      }
    };
    if (result_single_) write(f32(result_));
    else write(f64(result_));
  }
}

}  // namespace gorvex::ops::calc
