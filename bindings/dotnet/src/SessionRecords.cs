// The session build's records, laid out as tavrix_session.h declares them.
using System.Runtime.InteropServices;

namespace Tavrix
{
    /// <summary>TavrixOptions of tavrix_session.h: zero fields take the
    /// library's defaults (1000 ms per send, 3 sends, 20 messages queued, the
    /// oldest dropped, 32768 queued payload bytes, 30000-byte socket
    /// buffers, a window of 16, waits of waitMs each with a random factor).
    /// Session sets Size.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct TavrixOptions
    {
        public int Size;
        public int WaitMs;
        public int Sends;
        public int QueueDepth;
        public int DropNewest;
        public int QueueBytes;
        public int ReceiveBufferBytes;
        public int SendBufferBytes;
        /// <summary>Requests under way at once: blocking calls, started
        /// requests not yet taken, batch entries; 1 to 256, 0: 16.</summary>
        public int Window;
        /// <summary>From here on: how long each wait after a send lasts.
        /// 1: exactly its length (0: times a random 1 to 1.25).</summary>
        public int SteadyWaits;
        /// <summary>1: each wait twice the one before (0: all WaitMs).</summary>
        public int DoubleWaits;
        /// <summary>1: waits from the measured round trip, at most WaitMs.</summary>
        public int WaitFromRoundTrip;
        /// <summary>The least such wait, 1 to 600000; 0: 20.</summary>
        public int WaitFloorMs;
    }

    /// <summary>TavrixPushed: the record of a pushed message.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct TavrixPushed
    {
        public int Size;
        public int Kind;
        public int Area;
        public uint Address;
        public int Length;
        public int Dropped;
    }

    /// <summary>TavrixLink: the link as a session has heard it.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct TavrixLink
    {
        public int Size;
        public int State;
        public int MsSinceHeard;
        public int TimeoutsInARow;
        public int Dropped;
        public int Refused;
        public int Unmatched;
        public int Sent;
        public int Resent;
        public int AnsweredFirst;
        public int AnsweredAfterResend;
        public int TimedOut;
        public int RoundTripUs;
        public int SmoothedRoundTripUs;
        public int LeastRoundTripUs;
    }
}
