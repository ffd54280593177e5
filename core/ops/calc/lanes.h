// Typed float lanes: a compiled form of the most common band-math
// expressions (+, -, *, / and negation over float32/float64 inputs and
// scalars, and where(...) over a comparison of them) that runs in the expression's own precision, reads the input
// samples in place and writes the output samples directly.
//
// The general evaluator keeps every float in a 64-bit lane and every
// intermediate in a fresh array; for `(B - A) / (B + A)` over float32 inputs
// that is most of the work. A program gives the same values bit for bit: it
// is only built when the NumPy typing of every node is decided by the input
// dtypes alone (float arrays and weak scalars), its scalars are converted by
// the same casts, and its float32 operations round once per operation just as
// the general float32 kernels do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ops/calc/expr.h"
#include "core/ops/calc/value.h"
#include "raster_lib/raster_data.h"

namespace gorvex::ops::calc {

// One input as a program sees it: its samples (a whole band, read in place)
// and its nodata value, if it masks.
struct LaneInput {
  std::string name;
  const kxraster::RasterData* data = nullptr;
  size_t offset = 0;  // of the band's first sample in data
  std::optional<double> nodata;
  bool used = false;  // named by the expression or masking, so read
};

class FloatProgram {
 public:
  // The program of an expression, or none when the expression (or an input
  // it reads) needs the general evaluator. `out_nodata` is the value masked
  // pixels get (none: masked pixels are not replaced).
  static std::optional<FloatProgram> compile(const Expr& expr, const std::vector<LaneInput>& inputs,
                                             const std::optional<Val>& out_nodata);

  // Evaluates samples [start, end) of the band into out[start, end) (out is
  // the band's slice of the output storage, of any output type).
  void run(size_t start, size_t end, kxraster::RasterData& out, size_t out_offset) const;

  // Cmp writes a boolean lane (one byte per sample) comparing a and b;
  // Select takes a where the boolean lane c is set, else b.
  enum class Op : uint8_t { Add, Sub, Mul, Div, Neg, Widen, Cmp, Select };
  struct Operand {
    enum class Kind : uint8_t { Reg, Input, Const };
    Kind kind = Kind::Const;
    uint32_t index = 0;  // register or input position
    double value = 0;    // Const, already rounded to the lane type
  };
  struct Instr {
    Op op = Op::Add;
    bool single = false;  // float32 lanes (else float64)
    CmpOp cmp = CmpOp::Eq;  // Cmp
    Operand a, b, c;
    uint32_t dst = 0;
  };

 private:
  template <class O>
  void run_typed(size_t start, size_t end, O* out) const;

  std::vector<LaneInput> inputs_;
  std::vector<Instr> code_;
  uint32_t regs_ = 0;
  Operand result_;
  bool result_single_ = false;
  // Masking: blended results are stored through 64-bit floats, as the
  // general path's nodata blend promotes them (see chunks.cpp).
  bool blend_ = false;
  double out_nodata_ = 0;
  std::vector<double> masks_;  // per used input with nodata: the value compared, in its lane type
  std::vector<uint32_t> mask_inputs_;
};

}  // namespace gorvex::ops::calc
