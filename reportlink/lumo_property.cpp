#include "reportlink/lumo_property.h"

#include "platform/framework/component.h"
#include "reportlink/extended_float.h"
#include "reportlink/kp_define.h"
#include "reportlink/lumo_exception.h"

namespace tessel {

namespace {

constexpr int32_t COUNT_INTEGER_LIMIT = 268435455;
// Nesting deeper than this is taken for damage, not for a report.
constexpr int MAX_DEPTH = 64;

[[noreturn]] void BadFormat() { throw ELumoException(Translate("Invalid property format")); }

}  // namespace

bool TLumoObjectEntry::operator==(const TLumoObjectEntry& other) const {
  return ClassName == other.ClassName && Properties == other.Properties;
}
bool TLumoValue::operator==(const TLumoValue& o) const {
  return Tag == o.Tag && Int == o.Int && (Float == o.Float || (Float != Float && o.Float != o.Float)) &&
         Text == o.Text && Names == o.Names && Properties == o.Properties && Objects == o.Objects;
}
bool TLumoProperty::operator==(const TLumoProperty& o) const {
  return Name == o.Name && Value == o.Value;
}

TLumoValue TLumoValue::Integer(int32_t value) {
  TLumoValue v;
  v.Int = value;
  if (value >= 0 && value <= COUNT_INTEGER_LIMIT) {
    v.Tag = ltCount;
  } else if (value < 0 && value >= -COUNT_INTEGER_LIMIT) {
    v.Tag = ltNegativeCount;
  } else {
    v.Tag = ltInteger;
  }
  return v;
}
TLumoValue TLumoValue::Ident(std::string name) {
  TLumoValue v;
  v.Tag = ltIdent;
  v.Text = std::move(name);
  return v;
}
TLumoValue TLumoValue::String(std::string text) {
  TLumoValue v;
  v.Tag = ltString;
  v.Text = std::move(text);
  return v;
}
TLumoValue TLumoValue::Char(uint8_t c) {
  TLumoValue v;
  v.Tag = ltChar;
  v.Int = c;
  return v;
}
TLumoValue TLumoValue::Real(double value) {
  TLumoValue v;
  v.Tag = ltFloat;
  v.Float = value;
  return v;
}
TLumoValue TLumoValue::Set(std::vector<std::string> members) {
  TLumoValue v;
  v.Tag = ltSet;
  v.Names = std::move(members);
  return v;
}
TLumoValue TLumoValue::Object(TLumoProperties properties) {
  TLumoValue v;
  v.Tag = ltObject;
  v.Properties = std::move(properties);
  return v;
}
TLumoValue TLumoValue::References(std::vector<std::string> names) {
  TLumoValue v;
  v.Tag = ltReferences;
  v.Names = std::move(names);
  return v;
}
TLumoValue TLumoValue::ObjectList(std::vector<TLumoObjectEntry> objects) {
  TLumoValue v;
  v.Tag = ltObjects;
  v.Objects = std::move(objects);
  return v;
}
TLumoValue TLumoValue::Custom(std::string bytes) {
  TLumoValue v;
  v.Tag = ltCustom;
  v.Text = std::move(bytes);
  return v;
}

const TLumoProperty* FindProperty(const TLumoProperties& properties, const std::string& name) {
  for (const TLumoProperty& p : properties) {
    if (SameName(p.Name, name)) return &p;
  }
  return nullptr;
}

// Writer ------------------------------------------------------------------

void TLumoWriter::WriteObject(const TLumoProperties& properties) {
  helper_.WriteByte(ltObject);
  WriteProperties(properties);
}

void TLumoWriter::WriteProperties(const TLumoProperties& properties) {
  for (const TLumoProperty& p : properties) WriteProperty(p);
  helper_.WriteString("");
}

void TLumoWriter::WriteProperty(const TLumoProperty& property) {
  if (property.Name.empty()) throw ELumoException(Translate("Attempt to write invalid class type."));
  helper_.WriteString(property.Name);
  if (property.Value.Tag == ltCustom) {
    helper_.WriteCount(static_cast<uint32_t>(property.Value.Text.size()));
    helper_.Stream().WriteString(property.Value.Text);
    return;
  }
  WriteValue(property.Value);
}

void TLumoWriter::WriteValue(const TLumoValue& value) {
  switch (value.Tag) {
    case ltIdent:
    case ltString:
      helper_.WriteByte(value.Tag);
      helper_.WriteString(value.Text);
      break;
    case ltCount:
    case ltNegativeCount:
    case ltInteger: {
      // The tag follows from the value, whatever tag it was read with.
      const TLumoValue canonical = TLumoValue::Integer(value.Int);
      helper_.WriteByte(canonical.Tag);
      if (canonical.Tag == ltCount) {
        helper_.WriteCount(static_cast<uint32_t>(value.Int));
      } else if (canonical.Tag == ltNegativeCount) {
        helper_.WriteCount(static_cast<uint32_t>(-static_cast<int64_t>(value.Int)));
      } else {
        helper_.WriteInt32(value.Int);
      }
      break;
    }
    case ltChar:
      helper_.WriteByte(ltChar);
      helper_.WriteByte(static_cast<uint8_t>(value.Int));
      break;
    case ltFloat: {
      helper_.WriteByte(ltFloat);
      uint8_t b[EXTENDED_SIZE];
      StoreExtended(b, value.Float);
      helper_.Stream().WriteBuffer(b, EXTENDED_SIZE);
      break;
    }
    case ltSet:
    case ltReferences:
      helper_.WriteByte(value.Tag);
      for (const std::string& name : value.Names) {
        if (name.empty()) throw ELumoException(Translate("Attempt to write invalid class type."));
        helper_.WriteString(name);
      }
      helper_.WriteString("");
      break;
    case ltObject:
      helper_.WriteByte(ltObject);
      WriteProperties(value.Properties);
      break;
    case ltObjects:
      helper_.WriteByte(ltObjects);
      for (const TLumoObjectEntry& entry : value.Objects) {
        if (entry.ClassName.empty()) throw ELumoException(Translate("Attempt to write invalid class type."));
        helper_.WriteString(entry.ClassName);
        WriteProperties(entry.Properties);
      }
      helper_.WriteString("");
      break;
    default:
      throw ELumoException(Translate("Attempt to write invalid class type."));
  }
}

// Reader ------------------------------------------------------------------

TLumoProperties TLumoReader::ReadObject() {
  if (helper_.ReadByte() != ltObject) BadFormat();
  return ReadPropertiesAt(0);
}

TLumoProperties TLumoReader::ReadProperties() { return ReadPropertiesAt(0); }

TLumoProperties TLumoReader::ReadPropertiesAt(int depth) {
  if (depth > MAX_DEPTH) BadFormat();
  TLumoProperties properties;
  for (std::string name = helper_.ReadString(); !name.empty(); name = helper_.ReadString()) {
    TLumoProperty property;
    property.Name = std::move(name);
    if (is_custom_ && is_custom_(property.Name)) {
      const uint32_t size = helper_.ReadCount();
      if (static_cast<int64_t>(size) > helper_.Stream().Size() - helper_.Stream().Position()) {
        throw EReadError("Stream read error");
      }
      std::string bytes(size, '\0');
      if (size) helper_.Stream().ReadBuffer(bytes.data(), static_cast<int32_t>(size));
      property.Value = TLumoValue::Custom(std::move(bytes));
    } else {
      property.Value = ReadValue(depth);
    }
    properties.push_back(std::move(property));
  }
  return properties;
}

std::vector<std::string> TLumoReader::ReadNames() {
  std::vector<std::string> names;
  for (std::string name = helper_.ReadString(); !name.empty(); name = helper_.ReadString()) {
    names.push_back(std::move(name));
  }
  return names;
}

TLumoValue TLumoReader::ReadValue(int depth) {
  const uint8_t tag = helper_.ReadByte();
  switch (tag) {
    case ltIdent:
      return TLumoValue::Ident(helper_.ReadString());
    case ltString:
      return TLumoValue::String(helper_.ReadString());
    case ltCount:
    case ltNegativeCount: {
      const uint32_t count = helper_.ReadCount();
      if (count > static_cast<uint32_t>(COUNT_INTEGER_LIMIT)) BadFormat();
      TLumoValue v = TLumoValue::Integer(tag == ltCount ? static_cast<int32_t>(count)
                                                        : -static_cast<int32_t>(count));
      v.Tag = static_cast<TLumoTag>(tag);  // -0 stays as read
      return v;
    }
    case ltInteger: {
      TLumoValue v;
      v.Tag = ltInteger;
      v.Int = helper_.ReadInt32();
      return v;
    }
    case ltChar:
      return TLumoValue::Char(helper_.ReadByte());
    case ltFloat: {
      uint8_t b[EXTENDED_SIZE];
      helper_.Stream().ReadBuffer(b, EXTENDED_SIZE);
      return TLumoValue::Real(LoadExtended(b));
    }
    case ltSet:
      return TLumoValue::Set(ReadNames());
    case ltReferences:
      return TLumoValue::References(ReadNames());
    case ltObject:
      return TLumoValue::Object(ReadPropertiesAt(depth + 1));
    case ltObjects: {
      std::vector<TLumoObjectEntry> objects;
      for (std::string cls = helper_.ReadString(); !cls.empty(); cls = helper_.ReadString()) {
        TLumoObjectEntry entry;
        entry.ClassName = std::move(cls);
        entry.Properties = ReadPropertiesAt(depth + 1);
        objects.push_back(std::move(entry));
      }
      return TLumoValue::ObjectList(std::move(objects));
    }
    default:
      BadFormat();
  }
}

}  // namespace tessel
