// A session's batches: a list of blocks read or written by one call, spread
// over the window, with a result per entry.
using System;
using System.Collections.Generic;

namespace Tavrix
{
    /// <summary>One block of a ReadBatch: `Length` bytes (0 to 7992) at
    /// `Address` of `Area` (0 to 255).</summary>
    public sealed class BatchRead
    {
        public readonly int Area;
        public readonly uint Address;
        public readonly int Length;

        public BatchRead(int area, uint address, int length)
        {
            Area = area;
            Address = address;
            Length = length;
        }
    }

    /// <summary>One block of a WriteBatch: `Data` (at most 7992 bytes) at
    /// `Address` of `Area`.</summary>
    public sealed class BatchWrite
    {
        public readonly int Area;
        public readonly uint Address;
        public readonly byte[] Data;

        public BatchWrite(int area, uint address, byte[] data)
        {
            Area = area;
            Address = address;
            Data = data;
        }
    }

    /// <summary>What one entry of a batch gave: Result as its blocking call
    /// would return it (a read's length, a write's status) with Error null;
    /// or a negative Result and its exception as Error, as the blocking call
    /// would throw it (NoAnswerException, BusyException for an entry whose
    /// turn did not come within the batch's limit). Data: a read's bytes;
    /// null for a write or an entry that failed.</summary>
    public sealed class BatchEntry
    {
        public readonly int Result;
        public readonly byte[] Data;
        public readonly Exception Error;

        public BatchEntry(int result, byte[] data, Exception error)
        {
            Result = result;
            Data = data;
            Error = error;
        }

        public bool Succeeded
        {
            get { return Error == null; }
        }
    }

    public sealed partial class Session
    {
        /// <summary>Reads every block of `reads` (1 to 65536 entries) with one
        /// call, as many at once as the window takes; `timeLimitMs` (0: the
        /// session's default) bounds the whole batch. Returns an entry per
        /// block, in order. Throws, with nothing done, for a closed session
        /// or an argument out of range.</summary>
        public BatchEntry[] ReadBatch(IList<BatchRead> reads, int timeLimitMs = 0)
        {
            int count = CheckBatch(reads, "reads", timeLimitMs);
            var areas = new int[count];
            var addresses = new uint[count];
            var lengths = new int[count];
            int bytes = 0;
            for (int i = 0; i < count; i++)
            {
                BatchRead read = reads[i];
                if (read == null)
                    throw new ArgumentNullException("reads", "entry " + i + " is null");
                Arguments.Range("reads[" + i + "].Area", read.Area, 0, 255);
                Arguments.Range("reads[" + i + "].Length", read.Length, 0, MaxBlock);
                areas[i] = read.Area;
                addresses[i] = read.Address;
                lengths[i] = read.Length;
                bytes += read.Length;
            }
            byte[] buffer = new byte[Math.Max(bytes, 1)];
            var results = new int[count];
            try
            {
                Checked("Tavrix_ReadBatch", SessionNative.Tavrix_ReadBatch(handle, count, areas, addresses, lengths,
                    buffer, bytes, results, timeLimitMs));
            }
            finally
            {
                PlaceFreed();
            }
            var entries = new BatchEntry[count];
            for (int i = 0, at = 0; i < count; at += lengths[i], i++)
            {
                byte[] data = null;
                if (results[i] >= 0)
                {
                    data = new byte[results[i]];
                    Array.Copy(buffer, at, data, 0, results[i]);
                }
                entries[i] = EntryOf(results[i], data, "Tavrix_ReadBatch", i);
            }
            return entries;
        }

        /// <summary>Writes every block of `writes` (1 to 65536 entries) with
        /// one call, as ReadBatch reads; each entry's Result is the server's
        /// status byte.</summary>
        public BatchEntry[] WriteBatch(IList<BatchWrite> writes, int timeLimitMs = 0)
        {
            int count = CheckBatch(writes, "writes", timeLimitMs);
            var areas = new int[count];
            var addresses = new uint[count];
            var lengths = new int[count];
            int bytes = 0;
            for (int i = 0; i < count; i++)
            {
                BatchWrite write = writes[i];
                if (write == null)
                    throw new ArgumentNullException("writes", "entry " + i + " is null");
                Arguments.Range("writes[" + i + "].Area", write.Area, 0, 255);
                Arguments.Block("writes[" + i + "].Data", write.Data, MaxBlock);
                areas[i] = write.Area;
                addresses[i] = write.Address;
                lengths[i] = write.Data.Length;
                bytes += write.Data.Length;
            }
            byte[] buffer = new byte[Math.Max(bytes, 1)];
            for (int i = 0, at = 0; i < count; at += lengths[i], i++)
                Array.Copy(writes[i].Data, 0, buffer, at, lengths[i]);
            var results = new int[count];
            try
            {
                Checked("Tavrix_WriteBatch", SessionNative.Tavrix_WriteBatch(handle, count, areas, addresses, lengths,
                    buffer, bytes, results, timeLimitMs));
            }
            finally
            {
                PlaceFreed();
            }
            var entries = new BatchEntry[count];
            for (int i = 0; i < count; i++)
                entries[i] = EntryOf(results[i], null, "Tavrix_WriteBatch", i);
            return entries;
        }

        static int CheckBatch<T>(IList<T> entries, string name, int timeLimitMs)
        {
            if (entries == null)
                throw new ArgumentNullException(name);
            Arguments.Range(name + ".Count", entries.Count, 1, MaxBatch);
            CheckLimit(timeLimitMs);
            return entries.Count;
        }

        static BatchEntry EntryOf(int result, byte[] data, string call, int index)
        {
            return new BatchEntry(result, data, result >= 0 ? null : Failure(call + " entry " + index, result));
        }
    }
}
