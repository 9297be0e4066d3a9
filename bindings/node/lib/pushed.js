'use strict';
// A message the server pushed: a write (area, address, block) or a data
// message (data alone).
//
// The threaded build hands over the message without its type byte: a write
// as its 7-byte block header (area, address and length little-endian) and
// data, a data message as its 2-byte length and data. They are told apart by
// which length field agrees with the count. The direct build hands over area,
// address and data, and shows a data message as area 0, address 0.
//
// kind: 'write'; 'data'; 'write-or-data' (both readings fit, or direct build
// area 0 and address 0: area, address and data are then a write's reading);
// 'unknown' (neither fits: data is everything delivered).
class PushedMessage {
  constructor(kind, area, address, data, raw) {
    this.kind = kind;
    this.area = area;
    this.address = address;
    this.data = data;
    this.raw = raw; // threaded build: all Mem_Receive delivered; direct build: null
  }

  static fromThreaded(raw) {
    const write = raw.length >= 7 && 7 + raw.readUInt16LE(5) === raw.length;
    const data = raw.length >= 2 && 2 + raw.readUInt16LE(0) === raw.length;
    if (write) {
      return new PushedMessage(data ? 'write-or-data' : 'write', raw[0], raw.readUInt32LE(1), raw.subarray(7), raw);
    }
    if (data) return new PushedMessage('data', 0, 0, raw.subarray(2), raw);
    return new PushedMessage('unknown', 0, 0, raw, raw);
  }

  static fromDirect(area, address, data) {
    const kind = area === 0 && address === 0 ? 'write-or-data' : 'write';
    return new PushedMessage(kind, area, address, data, null);
  }
}

module.exports = { PushedMessage };
