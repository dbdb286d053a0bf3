#pragma once

#include "core/storage/ip_range_info.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// The stored form of one range entry: a typed record.
//
//   byte 0       type id (0)
//   byte 1       number of fields that follow (2 when written by us)
//   per field    index byte, then a tagged value:
//                  tag 0  null
//                  tag 1  boolean, one byte 0 or 1
//                  tag 2  text, 4-byte little-endian byte length, then UTF-8
//
// Field 0 is `checked` (boolean), field 1 is `descr` (text). Readers accept the fields in any
// order and skip fields with other indexes.
class IpRangeInfoAdapter {
public:
    static constexpr quint8 typeId = 0;
    static constexpr quint8 checkedField = 0;
    static constexpr quint8 descrField = 1;

    static QByteArray write(const IpRangeInfo& info);
    // Absent when the bytes are not a well-formed record of this type with both fields of the
    // right kinds. The description is trimmed.
    static std::optional<IpRangeInfo> read(QByteArrayView bytes);
};
