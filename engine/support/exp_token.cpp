#include "engine/support/exp_token.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/common/names.h"

namespace tessel {
namespace {

constexpr size_t FIELD_NAME_PACK_MAX = 255;
// Items of a node record: 18 in the new form, 17 in the old one.
constexpr size_t NEW_FORM_ITEMS = 18;
constexpr size_t OLD_FORM_ITEMS = 17;
// Bytes of the fixed-size items common to both forms (2 to 4, 6, 7, 9 to 16).
constexpr size_t COMMON_FIXED_BYTES = 1 + 1 + 1 + 2 + 4 + 1 + 4 + 1 + 1 + 1 + 1 + 4 + 4;

size_t PackedValueSize(const TExpToken& node) {
  return static_cast<size_t>(std::max<int32_t>(node.DataSize, 0));
}

size_t PackedNameSize(const TExpToken& node) {
  return std::min(node.FieldName.size(), FIELD_NAME_PACK_MAX);
}

// Bytes of a node's record; `old` selects the old form.
size_t RecordSize(const TExpToken& node, bool old) {
  const size_t items = old ? OLD_FORM_ITEMS : NEW_FORM_ITEMS;
  const size_t tail = old ? 4 : 8;
  return items * 4 + COMMON_FIXED_BYTES + tail + node.Text.size() + PackedNameSize(node) +
         PackedValueSize(node);
}

// Writes items one after another into a buffer that has room for them.
class TItemWriter {
 public:
  explicit TItemWriter(uint8_t* at) : at_(at) {}

  void Bytes(const void* data, size_t length) {
    StoreLe32(at_, static_cast<uint32_t>(length));
    at_ += 4;
    if (length > 0) std::memcpy(at_, data, length);
    at_ += length;
  }
  void U8(uint8_t v) { Bytes(&v, 1); }
  void U16(uint16_t v) {
    uint8_t b[2];
    StoreLe16(b, v);
    Bytes(b, 2);
  }
  void I32(int32_t v) {
    uint8_t b[4];
    StoreLe32(b, static_cast<uint32_t>(v));
    Bytes(b, 4);
  }
  // The first `length` bytes of `value`; bytes the buffer does not hold are
  // written as zero.
  void Value(const std::vector<uint8_t>& value, size_t length) {
    StoreLe32(at_, static_cast<uint32_t>(length));
    at_ += 4;
    const size_t held = std::min(length, value.size());
    if (held > 0) std::memcpy(at_, value.data(), held);
    if (length > held) std::memset(at_ + held, 0, length - held);
    at_ += length;
  }

 private:
  uint8_t* at_;
};

void WriteRecord(const TExpToken& node, uint8_t* at, bool old) {
  TItemWriter w(at);
  w.Bytes(node.Text.data(), node.Text.size());
  w.U8(node.NodeClass);
  w.U8(node.Operator);
  w.U8(node.OptimizeLevel);
  w.Bytes(node.FieldName.data(), PackedNameSize(node));
  w.U16(node.FieldNumber);
  const size_t valueSize = PackedValueSize(node);
  w.I32(static_cast<int32_t>(valueSize));
  w.Value(node.Value, valueSize);
  w.U8(node.IsNull ? 1 : 0);
  w.I32(node.PartialLength);
  w.U8(node.CaseInsensitive ? 1 : 0);
  w.U8(node.DataType);
  w.U8(node.SubType);
  w.U8(node.Scale);
  w.I32(node.LeftOffset);
  w.I32(node.RightOffset);
  if (old) {
    w.I32(node.ThirdOffset);
  } else {
    w.I32(node.GetArgumentCount());
    w.I32(node.ArgumentsOffset);
  }
}

// Reads items of one record, checking each against the bytes at hand.
class TItemReader {
 public:
  TItemReader(const uint8_t* data, size_t size, size_t& position, uint16_t errorCode,
              std::string_view tableName)
      : data_(data), size_(size), position_(position), errorCode_(errorCode),
        tableName_(tableName) {}

  [[noreturn]] void Damaged() const {
    RaiseError(errorCode_, {}, {}, {}, tableName_, {}, {}, EXP_TOKEN_DAMAGED_ERROR);
  }

  // The next item: its bytes and length.
  const uint8_t* Item(size_t& length) {
    if (size_ - position_ < 4) Damaged();
    length = LoadLe32(data_ + position_);
    position_ += 4;
    if (length > size_ - position_) Damaged();
    const uint8_t* item = data_ + position_;
    position_ += length;
    return item;
  }
  const uint8_t* Fixed(size_t expected) {
    size_t length = 0;
    const uint8_t* item = Item(length);
    if (length != expected) Damaged();
    return item;
  }
  uint8_t U8(uint8_t highest = 255) {
    const uint8_t v = *Fixed(1);
    if (v > highest) Damaged();
    return v;
  }
  bool Flag() { return U8(1) != 0; }
  uint16_t U16() { return LoadLe16(Fixed(2)); }
  int32_t I32() { return static_cast<int32_t>(LoadLe32(Fixed(4))); }
  int32_t NonNegative() {
    const int32_t v = I32();
    if (v < 0) Damaged();
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t& position_;
  uint16_t errorCode_;
  std::string_view tableName_;
};

// Reads one record into `node`; gives the argument count (new form) or 0.
int32_t ReadRecord(TExpToken& node, const uint8_t* data, size_t size, size_t& position,
                   uint16_t errorCode, std::string_view tableName, bool old) {
  if (position > size) position = size;
  TItemReader r(data, size, position, errorCode, tableName);
  size_t length = 0;
  const uint8_t* item = r.Item(length);
  node.Text.assign(reinterpret_cast<const char*>(item), length);
  node.NodeClass = static_cast<TExpNodeClass>(r.U8(EXP_NODE_CLASS_LAST));
  node.Operator = static_cast<TExpOperator>(r.U8(EXP_OPERATOR_LAST));
  node.OptimizeLevel = static_cast<TOptimizeLevel>(r.U8(OPTIMIZE_LEVEL_LAST));
  item = r.Item(length);
  if (length > FIELD_NAME_PACK_MAX) r.Damaged();
  node.FieldName.assign(reinterpret_cast<const char*>(item), length);
  node.FieldNumber = r.U16();
  const int32_t dataSize = r.NonNegative();
  item = r.Item(length);
  if (length != static_cast<size_t>(dataSize)) r.Damaged();
  node.DataSize = 0;
  node.SetDataSize(dataSize);
  if (length > 0) std::memcpy(node.Value.data(), item, length);
  node.IsNull = r.Flag();
  node.PartialLength = r.I32();
  node.CaseInsensitive = r.Flag();
  node.DataType = r.U8();
  node.SubType = r.U8();
  node.Scale = r.U8();
  node.LeftOffset = r.NonNegative();
  node.RightOffset = r.NonNegative();
  if (old) {
    node.ThirdOffset = r.NonNegative();
    node.ArgumentsOffset = 0;
    return 0;
  }
  const int32_t count = r.NonNegative();
  node.ArgumentsOffset = r.NonNegative();
  node.ThirdOffset = 0;
  // Arguments come with both a count and an offset, or with neither.
  if ((count == 0) != (node.ArgumentsOffset == 0)) r.Damaged();
  return count;
}

// The blank record that stands for a nil argument in the new form: an enNULL
// node with every packed item at its initial value. Any other record is a
// node, so a decoded tree packs back to exactly the bytes it came from.
bool IsNilArgumentRecord(const TExpToken& node) {
  return node.NodeClass == enNULL && node.Operator == eoNOTDEFINED &&
         node.OptimizeLevel == olNone && node.Text.empty() && node.FieldName.empty() &&
         node.FieldNumber == 0 && node.DataSize == 0 && !node.IsNull &&
         node.PartialLength == 0 && !node.CaseInsensitive && node.DataType == dtNone &&
         node.SubType == 0 && node.Scale == 0 && node.LeftOffset == 0 &&
         node.RightOffset == 0 && node.ArgumentsOffset == 0;
}

// ---- Packing -------------------------------------------------------------

class TPacker {
 public:
  TPacker(std::vector<uint8_t>& buffer, bool old) : buffer_(buffer), old_(old) {}

  // Appends the record of `root` and its subtrees. Each node's record is
  // reserved first and written once its subtrees are in place (their
  // offsets are then known); the nodes being packed wait on a stack, not on
  // the call stack.
  void Pack(TExpToken* root) {
    struct TFrame {
      TExpToken* Node;
      size_t At;
      int Stage;        // 0 Left next, 1 Right, 2 Third or arguments, 3 arguments, 4 done
      size_t Argument;  // next argument to pack
    };
    std::vector<TFrame> stack;
    // Reserves the record of `node` and stacks it; nil (new form only:
    // arguments) packs a childless enNULL record at once.
    const auto open = [&](TExpToken* node) {
      if (node == nullptr) {
        static const TExpToken* const blank = new TExpToken();
        Reserve(*blank, nullptr);
        return;
      }
      const size_t at = Reserve(*node, node);
      node->PackPosition = static_cast<int32_t>(at);
      node->LeftOffset = 0;
      node->RightOffset = 0;
      node->ThirdOffset = 0;
      node->ArgumentsOffset = 0;
      stack.push_back({node, at, 0, 0});
    };
    open(root);
    while (!stack.empty()) {
      // `open` may move the stack, so the frame is not used after it.
      TFrame& frame = stack.back();
      TExpToken* node = frame.Node;
      switch (frame.Stage++) {
        case 0:
          if (node->Left != nullptr) {
            node->LeftOffset = Offset();
            open(node->Left);
          }
          break;
        case 1:
          if (node->Right != nullptr) {
            node->RightOffset = Offset();
            open(node->Right);
          }
          break;
        case 2:
          if (old_) {
            frame.Stage = 4;
            if (node->Third != nullptr) {
              node->ThirdOffset = Offset();
              open(node->Third);
            }
          } else if (!node->Arguments.empty()) {
            node->ArgumentsOffset = Offset();
          }
          break;
        case 3:
          if (frame.Argument < node->Arguments.size()) {
            frame.Stage = 3;
            open(node->Arguments[frame.Argument++]);
          }
          break;
        default:
          WriteRecord(*node, buffer_.data() + frame.At, old_);
          stack.pop_back();
          break;
      }
    }
  }

 private:
  // Makes room for the record of `node` at the end; a nil `owner` writes the
  // record at once (it has no children).
  size_t Reserve(const TExpToken& node, const TExpToken* owner) {
    const size_t at = buffer_.size();
    const size_t size = RecordSize(node, old_);
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()) - at) {
      RaiseError(TESSEL_OSENOMEM);
    }
    buffer_.resize(at + size);
    if (owner == nullptr) WriteRecord(node, buffer_.data() + at, old_);
    return at;
  }
  int32_t Offset() const { return static_cast<int32_t>(buffer_.size()); }

  std::vector<uint8_t>& buffer_;
  bool old_;
};

int32_t PackTree(TExpToken* root, std::vector<uint8_t>& buffer, bool old) {
  buffer.clear();
  if (root == nullptr) return 0;
  TPacker packer(buffer, old);
  packer.Pack(root);
  return static_cast<int32_t>(buffer.size());
}

// ---- Unpacking -----------------------------------------------------------

class TUnpacker {
 public:
  TUnpacker(const uint8_t* data, size_t size, uint16_t errorCode, std::string_view tableName,
            bool old)
      : data_(data), size_(size), errorCode_(errorCode), tableName_(tableName), old_(old) {}

  [[noreturn]] void Damaged() const {
    RaiseError(errorCode_, {}, {}, {}, tableName_, {}, {}, EXP_TOKEN_DAMAGED_ERROR);
  }

  // The tree whose record starts at the current position. The nodes whose
  // children are still to read wait on a stack, not on the call stack; each
  // child is attached to its parent as soon as it is read, so a raise frees
  // everything read so far. The nesting limit counts every level but the
  // step from a binary node to a binary Left operand: chains of operators
  // are walked without recursion everywhere, so only the other levels make
  // the recursive walks (verification, evaluation) deeper.
  TExpTokenPtr Unpack() {
    struct TFrame {
      TExpToken* Node;
      int32_t Depth;
      int32_t Count;     // arguments announced
      int Stage;         // 0 Left next, 1 Right, 2 Third, 3 arguments, 4 done
    };
    std::vector<TFrame> stack;
    TExpTokenPtr root;
    // Reads the record at the current position into `slot`; a nil argument
    // record leaves it nil when `argument` is set.
    const auto read = [&](TExpToken*& slot, int32_t depth, bool argument) {
      if (depth > EXP_TOKEN_MAX_PACKED_DEPTH) Damaged();
      TExpTokenPtr node = GetNewExpTokenInstance();
      node->UnpackPosition = static_cast<int32_t>(position_);
      const int32_t count = old_ ? node->OldCopyFromBuffer(data_, size_, position_, errorCode_,
                                                           tableName_)
                                 : node->CopyFromBuffer(data_, size_, position_, errorCode_,
                                                        tableName_);
      if (argument && !old_ && IsNilArgumentRecord(*node)) return;
      slot = node.release();
      stack.push_back({slot, depth, count, 0});
    };
    TExpToken* top = nullptr;
    read(top, 1, false);
    root.reset(top);
    while (!stack.empty()) {
      TFrame& frame = stack.back();
      TExpToken* node = frame.Node;
      const int32_t depth = frame.Depth;
      switch (frame.Stage++) {
        case 0:
          if (node->LeftOffset != 0) {
            Expect(node->LeftOffset);
            const bool chained = node->NodeClass == enBINARY || node->NodeClass == enCOMPARE;
            // A chained Left only counts when it is no binary node itself,
            // which is known once it is read: it is read at the same depth
            // and moved one deeper otherwise.
            read(node->Left, depth + (chained ? 0 : 1), false);
            if (chained) {
              TFrame& child = stack.back();
              if (child.Node->NodeClass != enBINARY && child.Node->NodeClass != enCOMPARE) {
                if (++child.Depth > EXP_TOKEN_MAX_PACKED_DEPTH) Damaged();
              }
            }
          }
          break;
        case 1:
          if (node->RightOffset != 0) {
            Expect(node->RightOffset);
            read(node->Right, depth + 1, false);
          }
          break;
        case 2:
          if (node->ThirdOffset != 0) {
            Expect(node->ThirdOffset);
            read(node->Third, depth + 1, false);
          }
          break;
        case 3:
          if (node->ArgumentsOffset != 0 &&
              static_cast<int32_t>(node->Arguments.size()) < frame.Count) {
            if (node->Arguments.empty() && position_ != static_cast<size_t>(node->ArgumentsOffset)) {
              Damaged();
            }
            // Every record takes bytes, so a count beyond what is left ends here.
            if (position_ >= size_) Damaged();
            frame.Stage = 3;
            node->Arguments.push_back(nullptr);
            read(node->Arguments.back(), depth + 1, true);
          }
          break;
        default:
          stack.pop_back();
          break;
      }
    }
    return root;
  }

  void ExpectEnd() const {
    if (position_ != size_) Damaged();
  }

 private:
  // A child starts right where the data read so far ends.
  void Expect(int32_t offset) const {
    if (static_cast<size_t>(offset) != position_) Damaged();
  }

  const uint8_t* data_;
  size_t size_;
  uint16_t errorCode_;
  std::string_view tableName_;
  bool old_;
  size_t position_ = 0;
};

TExpTokenPtr UnpackTree(const uint8_t* data, size_t size, uint16_t errorCode,
                        std::string_view tableName, bool old) {
  if (data == nullptr || size == 0) return nullptr;
  TUnpacker unpacker(data, size, errorCode, tableName, old);
  TExpTokenPtr root = unpacker.Unpack();
  unpacker.ExpectEnd();
  return root;
}

// ---- Old-form conversion -------------------------------------------------

// Longest IN list the old form carries: its values hang one below the other,
// and the decoders accept trees of EXP_TOKEN_MAX_PACKED_DEPTH levels.
constexpr size_t OLD_FORM_LIST_MAX = EXP_TOKEN_MAX_PACKED_DEPTH / 2;

// How a function or extended predicate lays out its arguments in the old
// form.
enum TOldLayout {
  olyNone,       // left as it is
  olySingle,     // Left = arg 0 (recursed)
  olyChain3,     // Left = arg 0 (recursed), Right = arg 1, Right.Right = arg 2
  olyReplace,    // Left = arg 2 (recursed), Right = arg 0, Right.Right = arg 1
  olySwapped,    // Left = arg 1 (recursed), Right = arg 0
  olyPair,       // Left = arg 0 (recursed), Right = arg 1
  olyIf,         // Left, Right, Third = args 0, 1, 2 (all recursed)
  olyList,       // Left = arg 0 (recursed), args 1..n chained through Right
};

TOldLayout OldLayoutOf(const TExpToken& node) {
  const TExpOperator op = node.Operator;
  if (node.NodeClass == enFUNC) {
    if ((op >= eoSUM && op <= eoAVG) || op == eoUPPER || op == eoLOWER || op == eoLENGTH ||
        (op >= eoEXTRACTYEAR && op <= eoEXTRACTSECOND) || op == eoABS) {
      return olySingle;
    }
    switch (op) {
      case eoSUBSTRING:
      case eoCAST:
        return olyChain3;
      case eoREPLACE:
        return olyReplace;
      case eoPOS:
      case eoOCCURS:
      case eoTRIMLEADING:
      case eoTRIMTRAILING:
      case eoTRIMBOTH:
        return olySwapped;
      case eoIF:
        return olyIf;
      case eoROUND:
        return olyPair;
      default:
        return olyNone;
    }
  }
  if (node.NodeClass == enEXTBINARY) {
    switch (op) {
      case eoLIKE:
      case eoNOTLIKE:
      case eoSUBIN:
      case eoNOTSUBIN:
        return olyPair;
      case eoIN:
      case eoNOTIN:
        return olyList;
      case eoBETWEEN:
      case eoNOTBETWEEN:
        return olyChain3;
      default:
        return olyNone;
    }
  }
  return olyNone;
}

// Runs `step` on every node of a worklist that starts with `root`; the step
// adds the children it wants visited (nil entries are skipped). The order of
// visits is free, so a tree of any depth is walked without recursion.
template <typename Node, typename Step>
void ForEachPending(Node* root, Step step) {
  std::vector<Node*> pending;
  pending.push_back(root);
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    if (node != nullptr) step(node, pending);
  }
}

class TOldConverter {
 public:
  TOldConverter(uint16_t errorCode, std::string_view tableName)
      : errorCode_(errorCode), tableName_(tableName) {}

  // Raises when `node`'s subtree cannot be rearranged without losing an
  // operand; changes nothing.
  void Check(const TExpToken* root) const {
    ForEachPending(root, [this](const TExpToken* node, auto& pending) { CheckOne(node, pending); });
  }

  // The check of one node; the subtrees still to check go to `pending`.
  void CheckOne(const TExpToken* node, std::vector<const TExpToken*>& pending) const {
    const auto Check = [&pending](const TExpToken* child) { pending.push_back(child); };
    if (node->NodeClass == enUNARY) return Check(node->Left);
    if (node->NodeClass == enBINARY) {
      Check(node->Left);
      return Check(node->Right);
    }
    const TOldLayout layout = OldLayoutOf(*node);
    if (layout == olyNone) return;
    const auto& args = node->Arguments;
    const size_t n = args.size();
    if (node->Left != nullptr || node->Right != nullptr || node->Third != nullptr) Refuse();
    auto arg = [&](size_t i) { return i < n ? args[i] : nullptr; };
    // A node that receives a Right link must not have one already.
    auto chained = [&](const TExpToken* a) {
      if (a != nullptr && a->Right != nullptr) Refuse();
    };
    switch (layout) {
      case olySingle:
        if (n > 1) Refuse();
        return Check(arg(0));
      case olyChain3:
        if (n > 3 || (arg(1) == nullptr && arg(2) != nullptr)) Refuse();
        chained(arg(1));
        return Check(arg(0));
      case olyReplace:
        if (n > 3 || (n > 0 && (arg(0) == nullptr || arg(2) == nullptr))) Refuse();
        if (arg(0) == nullptr && arg(1) != nullptr) Refuse();
        chained(arg(0));
        return Check(arg(2));
      case olySwapped:
        if (n > 2 || (n > 0 && arg(1) == nullptr)) Refuse();
        return Check(arg(1));
      case olyPair:
        if (n > 2 || (arg(0) == nullptr && arg(1) != nullptr)) Refuse();
        return Check(arg(0));
      case olyIf:
        if (n > 3) Refuse();
        Check(arg(0));
        Check(arg(1));
        return Check(arg(2));
      case olyList:
        // The chain makes the tree as deep as the list is long.
        if (n > OLD_FORM_LIST_MAX) Refuse();
        for (size_t i = 1; i < n; ++i) {
          if (args[i] == nullptr) Refuse();
          chained(args[i]);
        }
        if (n > 1 && arg(0) == nullptr) Refuse();
        return Check(arg(0));
      case olyNone:
        return;
    }
  }

  // Rearranges a subtree that Check accepted.
  static void ToOld(TExpToken* root) {
    ForEachPending(root, [](TExpToken* node, auto& pending) { ToOldOne(node, pending); });
  }

  // Rearranges one node; the subtrees still to rearrange go to `pending`.
  static void ToOldOne(TExpToken* node, std::vector<TExpToken*>& pending) {
    const auto ToOld = [&pending](TExpToken* child) { pending.push_back(child); };
    if (node->NodeClass == enUNARY) return ToOld(node->Left);
    if (node->NodeClass == enBINARY) {
      ToOld(node->Left);
      return ToOld(node->Right);
    }
    const TOldLayout layout = OldLayoutOf(*node);
    if (layout == olyNone) return;
    std::vector<TExpToken*> args;
    args.swap(node->Arguments);
    args.resize(std::max<size_t>(args.size(), 3), nullptr);
    switch (layout) {
      case olySingle:
        node->Left = args[0];
        break;
      case olyChain3:
        node->Left = args[0];
        node->Right = args[1];
        if (args[1] != nullptr) args[1]->Right = args[2];
        break;
      case olyReplace:
        node->Left = args[2];
        node->Right = args[0];
        if (args[0] != nullptr) args[0]->Right = args[1];
        break;
      case olySwapped:
        node->Left = args[1];
        node->Right = args[0];
        break;
      case olyPair:
        node->Left = args[0];
        node->Right = args[1];
        break;
      case olyIf:
        node->Left = args[0];
        node->Right = args[1];
        node->Third = args[2];
        ToOld(node->Right);
        ToOld(node->Third);
        break;
      case olyList: {
        node->Left = args[0];
        TExpToken* last = nullptr;
        for (size_t i = 1; i < args.size(); ++i) {
          if (args[i] == nullptr) break;
          if (last == nullptr) {
            node->Right = args[i];
          } else {
            last->Right = args[i];
          }
          last = args[i];
        }
        break;
      }
      case olyNone:
        break;
    }
    ToOld(node->Left);
  }

  static void FromOld(TExpToken* root) {
    ForEachPending(root, [](TExpToken* node, auto& pending) { FromOldOne(node, pending); });
  }

  // Rebuilds the arguments of one node; the subtrees still to rebuild go to
  // `pending`.
  static void FromOldOne(TExpToken* node, std::vector<TExpToken*>& pending) {
    const auto FromOld = [&pending](TExpToken* child) { pending.push_back(child); };
    if (node->NodeClass == enUNARY) return FromOld(node->Left);
    if (node->NodeClass == enBINARY) {
      FromOld(node->Left);
      return FromOld(node->Right);
    }
    const TOldLayout layout = OldLayoutOf(*node);
    if (layout == olyNone || !node->Arguments.empty()) return;
    // A child the layout has no place for (only in trees that did not come
    // from ConvertToOldExpressionTokens) keeps the node as it is rather than
    // being dropped.
    if ((node->Third != nullptr && layout != olyIf) ||
        (node->Right != nullptr && layout == olySingle)) {
      return;
    }
    TExpToken* left = node->Left;
    TExpToken* right = node->Right;
    TExpToken* third = node->Third;
    node->Left = nullptr;
    node->Right = nullptr;
    node->Third = nullptr;
    std::vector<TExpToken*>& args = node->Arguments;
    // Takes the Right link off a chained node.
    auto unchain = [](TExpToken* a) {
      TExpToken* next = a->Right;
      a->Right = nullptr;
      return next;
    };
    switch (layout) {
      case olySingle:
        if (left != nullptr) args = {left};
        FromOld(left);
        break;
      case olyChain3:
        if (left != nullptr || right != nullptr) args = {left, right};
        if (right != nullptr) {
          if (TExpToken* next = unchain(right)) args.push_back(next);
        }
        FromOld(left);
        break;
      case olyReplace:
        if (left != nullptr || right != nullptr) {
          TExpToken* search = right;
          TExpToken* replacement = search != nullptr ? unchain(search) : nullptr;
          args = {search, replacement, left};
        }
        FromOld(left);
        break;
      case olySwapped:
        if (left != nullptr || right != nullptr) args = {right, left};
        FromOld(left);
        break;
      case olyPair:
        if (left != nullptr) args.push_back(left);
        if (right != nullptr) {
          if (left == nullptr) args.push_back(nullptr);
          args.push_back(right);
        }
        FromOld(left);
        break;
      case olyIf:
        if (left != nullptr || right != nullptr || third != nullptr) args = {left, right, third};
        FromOld(left);
        FromOld(right);
        FromOld(third);
        break;
      case olyList:
        if (left != nullptr || right != nullptr) args = {left};
        for (TExpToken* a = right; a != nullptr;) {
          TExpToken* next = unchain(a);
          args.push_back(a);
          a = next;
        }
        FromOld(left);
        break;
      case olyNone:
        break;
    }
    // Trailing nil entries come only from absent operands.
    while (!args.empty() && args.back() == nullptr) args.pop_back();
  }

  [[noreturn]] void Refuse() const {
    RaiseError(errorCode_, {}, {}, {}, tableName_, {}, {}, EXP_TOKEN_OLD_FORM_ERROR);
  }

 private:
  uint16_t errorCode_;
  std::string_view tableName_;
};

// Whether some node of the tree still has arguments (the old form has none).
bool HasArguments(const TExpToken* node) {
  if (node == nullptr) return false;
  if (!node->Arguments.empty()) return true;
  return HasArguments(node->Left) || HasArguments(node->Right) || HasArguments(node->Third);
}

}  // namespace

// ---- TExpToken -------------------------------------------------------------

TExpToken::TExpToken() { Initialize(); }

void TExpToken::Initialize() {
  if (Value.capacity() >= VALUE_BUFFER_SIZE) {
    // The usual case, a node coming back from the pool: no allocation, and
    // one clear of the bytes by the library (short and wide), not a fill
    // element by element.
    Value.resize(VALUE_BUFFER_SIZE);
    std::memset(Value.data(), 0, Value.size());
  } else {
    Value.assign(VALUE_BUFFER_SIZE, 0);
  }
  ValueCapacity = static_cast<int32_t>(Value.size());
  Text.clear();
  NodeClass = enNULL;
  Operator = eoNOTDEFINED;
  OptimizeLevel = olNone;
  CostDowngraded = false;
  EstimatedCount = -1;
  Cost = -1;
  Depth = 0;
  FieldName.clear();
  FieldNumber = 0;
  TableName.clear();
  SourceTable = nullptr;
  SubQuery = nullptr;
  IsNull = false;
  IsParameter = false;
  PartialLength = 0;
  CaseInsensitive = false;
  DataType = dtNone;
  SubType = 0;
  DataSize = 0;
  Scale = 0;
  FromLiteral = false;
  SavedDataType = dtNone;
  SavedSubType = 0;
  SavedDataSize = 0;
  SavedScale = 0;
  Parent = nullptr;
  Left = nullptr;
  Right = nullptr;
  Third = nullptr;
  Arguments.clear();
  LeftOffset = 0;
  RightOffset = 0;
  ThirdOffset = 0;
  ArgumentsOffset = 0;
  PackPosition = 0;
  UnpackPosition = 0;
}

void TExpToken::Copy(const TExpToken& source) {
  if (&source == this) return;
  Value = source.Value;
  ValueCapacity = static_cast<int32_t>(Value.size());
  Text = source.Text;
  NodeClass = source.NodeClass;
  Operator = source.Operator;
  OptimizeLevel = source.OptimizeLevel;
  CostDowngraded = source.CostDowngraded;
  EstimatedCount = source.EstimatedCount;
  Cost = source.Cost;
  Depth = source.Depth;
  FieldName = source.FieldName;
  FieldNumber = source.FieldNumber;
  TableName = source.TableName;
  SourceTable = source.SourceTable;
  SubQuery = source.SubQuery;
  IsNull = source.IsNull;
  IsParameter = source.IsParameter;
  PartialLength = source.PartialLength;
  CaseInsensitive = source.CaseInsensitive;
  DataType = source.DataType;
  SubType = source.SubType;
  DataSize = source.DataSize;
  Scale = source.Scale;
  FromLiteral = source.FromLiteral;
  SavedDataType = source.SavedDataType;
  SavedSubType = source.SavedSubType;
  SavedDataSize = source.SavedDataSize;
  SavedScale = source.SavedScale;
  Parent = source.Parent;
  Left = source.Left;
  Right = source.Right;
  Third = source.Third;
  Arguments = source.Arguments;
  LeftOffset = source.LeftOffset;
  RightOffset = source.RightOffset;
  ThirdOffset = source.ThirdOffset;
  ArgumentsOffset = source.ArgumentsOffset;
  PackPosition = source.PackPosition;
  UnpackPosition = source.UnpackPosition;
}

void TExpToken::GrowValueBuffer(int32_t n) {
  const int64_t wanted = std::max<int64_t>(n, static_cast<int64_t>(Value.size()));
  const int64_t rounded =
      (wanted + EXP_TOKEN_VALUE_STEP - 1) / EXP_TOKEN_VALUE_STEP * EXP_TOKEN_VALUE_STEP;
  Value.resize(static_cast<size_t>(std::min<int64_t>(rounded, std::numeric_limits<int32_t>::max())),
               0);
  ValueCapacity = static_cast<int32_t>(Value.size());
}

void TExpToken::SetArgumentExpToken(int32_t i, TExpToken* node) {
  if (i < 0) return;
  if (static_cast<size_t>(i) >= Arguments.size()) Arguments.resize(static_cast<size_t>(i) + 1);
  Arguments[static_cast<size_t>(i)] = node;
}

bool TExpToken::Compare(const TExpToken& other) const {
  if (NodeClass != other.NodeClass || Operator != other.Operator) return false;
  if (!SameNameIgnoringCase(FieldName, other.FieldName)) return false;
  if (!SameNameIgnoringCase(TableName, other.TableName)) return false;
  if (IsParameter != other.IsParameter || PartialLength != other.PartialLength ||
      CaseInsensitive != other.CaseInsensitive || DataType != other.DataType ||
      SubType != other.SubType || DataSize != other.DataSize || Scale != other.Scale) {
    return false;
  }
  if (NodeClass != enCONST) return true;
  if (IsNull != other.IsNull) return false;
  // Bytes beyond a buffer's end count as zero.
  const size_t n = static_cast<size_t>(std::max<int32_t>(DataSize, 0));
  for (size_t i = 0; i < n; ++i) {
    const uint8_t a = i < Value.size() ? Value[i] : 0;
    const uint8_t b = i < other.Value.size() ? other.Value[i] : 0;
    if (a != b) return false;
  }
  return true;
}

int32_t TExpToken::GetTotalPackSize() const {
  return static_cast<int32_t>(std::min<size_t>(RecordSize(*this, false),
                                               std::numeric_limits<int32_t>::max()));
}

int32_t TExpToken::OldGetTotalPackSize() const {
  return static_cast<int32_t>(std::min<size_t>(RecordSize(*this, true),
                                               std::numeric_limits<int32_t>::max()));
}

void TExpToken::CopyToBuffer(std::vector<uint8_t>& buffer) const {
  const size_t at = buffer.size();
  buffer.resize(at + RecordSize(*this, false));
  WriteRecord(*this, buffer.data() + at, false);
}

void TExpToken::OldCopyToBuffer(std::vector<uint8_t>& buffer) const {
  const size_t at = buffer.size();
  buffer.resize(at + RecordSize(*this, true));
  WriteRecord(*this, buffer.data() + at, true);
}

int32_t TExpToken::CopyFromBuffer(const uint8_t* data, size_t size, size_t& position,
                                  uint16_t errorCode, std::string_view tableName) {
  return ReadRecord(*this, data, size, position, errorCode, tableName, false);
}

int32_t TExpToken::OldCopyFromBuffer(const uint8_t* data, size_t size, size_t& position,
                                     uint16_t errorCode, std::string_view tableName) {
  return ReadRecord(*this, data, size, position, errorCode, tableName, true);
}

// ---- Pool --------------------------------------------------------------------

void TExpTokenReturn::operator()(TExpToken* root) const noexcept { FreeExpressionTokens(root); }

// Spares a thread keeps of its own in front of the process pool's shared
// list. The record is trivially destructible, so it stays readable while the
// thread's other objects are destroyed (their nodes may come back then);
// TThreadSpareFlush hands the spares over and closes the record.
namespace {

constexpr uint32_t EXP_TOKEN_THREAD_SPARES = 32;

struct TThreadSpares {
  TExpToken* Nodes[EXP_TOKEN_THREAD_SPARES];
  uint32_t Count;
  bool Registered;  // the flush of this thread is set up
  bool Closed;      // the thread is ending: every node goes to the shared list
};

thread_local TThreadSpares tThreadSpares{};

}  // namespace

struct TThreadSpareFlush {
  TThreadSpareFlush() = default;
  TThreadSpareFlush(const TThreadSpareFlush&) = delete;
  TThreadSpareFlush& operator=(const TThreadSpareFlush&) = delete;
  ~TThreadSpareFlush() {
    TThreadSpares& own = tThreadSpares;
    own.Closed = true;
    TExpTokenStack& stack = ExpTokenStack();
    while (own.Count > 0) stack.ReturnShared(own.Nodes[--own.Count], 0);
  }
};

namespace {

// Whether the calling thread may keep spares of its own now; sets up their
// hand-over at thread end on first use.
bool OpenThreadSpares() noexcept {
  TThreadSpares& own = tThreadSpares;
  if (own.Closed) return false;
  if (!own.Registered) {
    try {
      static thread_local TThreadSpareFlush flush;
      (void)flush;
    } catch (...) {
      return false;
    }
    own.Registered = true;
  }
  return true;
}

}  // namespace

TExpTokenStack::~TExpTokenStack() {
  for (TExpToken* node : spares_) delete node;
}

TExpToken* TExpTokenStack::TakeShared() {
  os::TCriticalSectionGuard guard(section_);
  if (spares_.empty()) return nullptr;
  TExpToken* node = spares_.back();
  spares_.pop_back();
  sharedCount_.store(spares_.size(), std::memory_order_relaxed);
  return node;
}

TExpToken* TExpTokenStack::Take() {
  TExpToken* node = nullptr;
  TThreadSpares& own = tThreadSpares;
  if (threadSpares_ && own.Count > 0 && !own.Closed) {
    node = own.Nodes[--own.Count];
  } else {
    node = TakeShared();
  }
  if (node == nullptr) return new TExpToken();
  try {
    node->Initialize();
  } catch (...) {
    delete node;
    throw;
  }
  return node;
}

void TExpTokenStack::ReturnShared(TExpToken* node, size_t alsoKept) noexcept {
  {
    os::TCriticalSectionGuard guard(section_);
    if (spares_.size() + alsoKept < EXP_TOKEN_POOL_CAPACITY) {
      bool room = spares_.capacity() >= EXP_TOKEN_POOL_CAPACITY;
      if (!room) {
        // Reserve once so that no later return can fail to allocate; if even
        // this fails the node is simply destroyed.
        try {
          spares_.reserve(EXP_TOKEN_POOL_CAPACITY);
          room = true;
        } catch (...) {
        }
      }
      if (room) {
        spares_.push_back(node);
        sharedCount_.store(spares_.size(), std::memory_order_relaxed);
        return;
      }
    }
  }
  delete node;
}

void TExpTokenStack::Return(TExpToken* node) noexcept {
  if (node == nullptr) return;
  // Let go of large buffers now rather than keeping them while spare.
  if (node->Value.size() > static_cast<size_t>(EXP_TOKEN_VALUE_STEP)) {
    std::vector<uint8_t>().swap(node->Value);
    node->ValueCapacity = 0;
  }
  if (node->Text.capacity() > std::string().capacity()) {
    std::string().swap(node->Text);
  } else {
    node->Text.clear();
  }
  node->Arguments.clear();
  node->Left = node->Right = node->Third = node->Parent = nullptr;
  if (threadSpares_) {
    TThreadSpares& own = tThreadSpares;
    // The shared count may be a moment old; the bound of 256 is a memory
    // bound, and another thread's spares are not counted at all.
    if (own.Count < EXP_TOKEN_THREAD_SPARES &&
        sharedCount_.load(std::memory_order_relaxed) + own.Count < EXP_TOKEN_POOL_CAPACITY &&
        OpenThreadSpares()) {
      own.Nodes[own.Count++] = node;
      return;
    }
    ReturnShared(node, own.Closed ? 0 : own.Count);
    return;
  }
  ReturnShared(node, 0);
}

size_t TExpTokenStack::Count() {
  const TThreadSpares& own = tThreadSpares;
  const size_t mine = threadSpares_ && !own.Closed ? own.Count : 0;
  os::TCriticalSectionGuard guard(section_);
  return spares_.size() + mine;
}

void TExpTokenStack::Clear() {
  std::vector<TExpToken*> spares;
  {
    os::TCriticalSectionGuard guard(section_);
    spares.swap(spares_);
    sharedCount_.store(0, std::memory_order_relaxed);
  }
  for (TExpToken* node : spares) delete node;
  TThreadSpares& own = tThreadSpares;
  if (threadSpares_ && !own.Closed) {
    while (own.Count > 0) delete own.Nodes[--own.Count];
  }
}

TExpTokenStack& ExpTokenStack() {
  static TExpTokenStack* const stack = new TExpTokenStack(TExpTokenStack::TThreadSparesTag{});
  return *stack;
}

TExpTokenPtr GetNewExpTokenInstance() { return TExpTokenPtr(ExpTokenStack().Take()); }

void ReturnExpTokenInstance(TExpToken*& node) noexcept {
  if (node == nullptr) return;
  ExpTokenStack().Return(node);
  node = nullptr;
}

void FreeExpressionTokens(TExpToken*& root) noexcept {
  if (root == nullptr) return;
  // The nodes waiting to be freed form a stack linked through Parent, which
  // a node being freed no longer needs; so freeing takes no memory and no
  // recursion whatever the shape of the tree.
  TExpToken* pending = root;
  root->Parent = nullptr;
  root = nullptr;
  TExpTokenStack& stack = ExpTokenStack();
  while (pending != nullptr) {
    TExpToken* node = pending;
    pending = node->Parent;
    auto push = [&pending](TExpToken* child) {
      if (child == nullptr) return;
      child->Parent = pending;
      pending = child;
    };
    for (auto it = node->Arguments.rbegin(); it != node->Arguments.rend(); ++it) push(*it);
    push(node->Third);
    push(node->Right);
    push(node->Left);
    stack.Return(node);
  }
}

// ---- Tree operations -------------------------------------------------------

// The walks below keep the nodes still to visit on a stack of their own, so
// a tree of any depth (a chain of thousands of operators is thousands of
// levels deep) is walked without recursion.

TExpTokenPtr CopyExpressionTokens(const TExpToken* root) {
  if (root == nullptr) return nullptr;
  // Each source node is copied into the slot its parent's copy keeps for it;
  // the slots start nil, so a failure part-way leaves a tree that frees.
  const auto copyNode = [](const TExpToken& source) {
    TExpTokenPtr copy = GetNewExpTokenInstance();
    copy->Copy(source);
    copy->Left = copy->Right = copy->Third = nullptr;
    copy->Arguments.assign(source.Arguments.size(), nullptr);
    return copy;
  };
  TExpTokenPtr result = copyNode(*root);
  std::vector<std::pair<const TExpToken*, TExpToken*>> pending{{root, result.get()}};
  while (!pending.empty()) {
    const auto [source, copy] = pending.back();
    pending.pop_back();
    const auto child = [&](const TExpToken* from, TExpToken*& slot) {
      if (from == nullptr) return;
      slot = copyNode(*from).release();
      pending.emplace_back(from, slot);
    };
    child(source->Left, copy->Left);
    child(source->Right, copy->Right);
    for (size_t i = 0; i < source->Arguments.size(); ++i) {
      child(source->Arguments[i], copy->Arguments[i]);
    }
  }
  return result;
}

bool CompareExpressionTokens(const TExpToken* a, const TExpToken* b) {
  std::vector<std::pair<const TExpToken*, const TExpToken*>> pending{{a, b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x == nullptr || y == nullptr) {
      if (x != y) return false;
      continue;
    }
    if (!x->Compare(*y) || x->Arguments.size() != y->Arguments.size()) return false;
    // Pushed in reverse, so pairs are compared in the order Left, Right,
    // arguments.
    for (size_t i = x->Arguments.size(); i-- > 0;) {
      pending.emplace_back(x->Arguments[i], y->Arguments[i]);
    }
    pending.emplace_back(x->Right, y->Right);
    pending.emplace_back(x->Left, y->Left);
  }
  return true;
}

TExpToken* GetFieldToken(TExpToken* root) {
  std::vector<TExpToken*> pending{root};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->NodeClass == enFIELD) return node;
    if (node->NodeClass == enUNARY) {
      pending.push_back(node->Left);
      continue;
    }
    // Depth-first: Left, then Right, then the arguments in order.
    for (auto it = node->Arguments.rbegin(); it != node->Arguments.rend(); ++it) {
      pending.push_back(*it);
    }
    pending.push_back(node->Right);
    pending.push_back(node->Left);
  }
  return nullptr;
}

TExpOperator GetOperatorForAggregate(std::string_view name) {
  static constexpr struct {
    const char* name;
    TExpOperator op;
  } aggregates[] = {{"SUM", eoSUM}, {"RUNSUM", eoRUNSUM}, {"AVG", eoAVG},
                    {"MIN", eoMIN}, {"MAX", eoMAX},       {"COUNT", eoCOUNT}};
  if (name.size() > 255) name = name.substr(0, 255);
  for (const auto& a : aggregates) {
    if (SameNameIgnoringCase(name, a.name)) return a.op;
  }
  return eoNOTDEFINED;
}

int32_t PackExpressionTokens(TExpToken* root, std::vector<uint8_t>& buffer) {
  return PackTree(root, buffer, false);
}

TExpTokenPtr UnpackExpressionTokens(const uint8_t* data, size_t size, uint16_t errorCode,
                                    std::string_view tableName) {
  return UnpackTree(data, size, errorCode, tableName, false);
}

int32_t OldPackExpressionTokens(TExpToken* root, std::vector<uint8_t>& buffer,
                                uint16_t errorCode, std::string_view tableName) {
  buffer.clear();
  if (HasArguments(root)) TOldConverter(errorCode, tableName).Refuse();
  return PackTree(root, buffer, true);
}

TExpTokenPtr OldUnpackExpressionTokens(const uint8_t* data, size_t size, uint16_t errorCode,
                                       std::string_view tableName) {
  return UnpackTree(data, size, errorCode, tableName, true);
}

void ConvertToOldExpressionTokens(TExpToken* root, uint16_t errorCode,
                                  std::string_view tableName) {
  if (root == nullptr) return;
  TOldConverter converter(errorCode, tableName);
  converter.Check(root);
  TOldConverter::ToOld(root);
}

void ConvertFromOldExpressionTokens(TExpToken* root) { TOldConverter::FromOld(root); }

}  // namespace tessel
