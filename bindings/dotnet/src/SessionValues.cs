// What a session hands over: its results' names, pushed messages, the link.
using System;

namespace Tavrix
{
    public enum PushedKind { Write = 1, Data = 2 }

    /// <summary>TAVRIX_LINK_NOTHING_HEARD, _ANSWERING and _NOT_ANSWERING
    /// (bindings/results.json).</summary>
    public enum LinkState { NothingHeard = 0, Answering = 1, NotAnswering = 2 }

    /// <summary>The session build's results, the header's TAVRIX_ names
    /// (bindings/results.json; Session.ErrorOf gives each one's
    /// exception).</summary>
    public static class SessionResult
    {
        public const int Timeout = -1;
        public const int Busy = -2;
        public const int BadArgument = -3;
        public const int Closed = -4;
        public const int SocketFailed = -5;
        public const int NothingWaiting = -6;
        public const int NoResources = -7;
        public const int Cancelled = -8;
    }

    /// <summary>A message the server pushed to a session, with its kind kept:
    /// Write (another client's write, with its Area and Address) or Data
    /// (Area and Address 0). Data is the payload, no header bytes; Dropped
    /// the messages a full queue dropped before it.</summary>
    public sealed class SessionMessage
    {
        public readonly PushedKind Kind;
        public readonly int Area;
        public readonly uint Address;
        public readonly byte[] Data;
        public readonly int Dropped;

        public SessionMessage(PushedKind kind, int area, uint address, byte[] data, int dropped)
        {
            Kind = kind;
            Area = area;
            Address = address;
            Data = data;
            Dropped = dropped;
        }

        public override string ToString()
        {
            return Kind == PushedKind.Write
                ? string.Format("write, area {0}, address 0x{1:X8}, {2} bytes", Area, Address, Data.Length)
                : string.Format("data, {0} bytes", Data.Length);
        }
    }

    /// <summary>The link as a session has heard it. MsSinceHeard is null
    /// before anything was heard; Dropped, Refused and Unmatched count since
    /// the session opened, and so do (each stopping at 2147483647) what its
    /// requests met: Sent (sends the system took), Resent (of those, sends
    /// after a request's first), AnsweredFirst (requests answered at their
    /// first send), AnsweredAfterResend, TimedOut (requests that ended with
    /// NoAnswerException). The round trip in microseconds, measured only from
    /// answers to requests sent once, null until one is: RoundTripUs (the
    /// last), SmoothedRoundTripUs, LeastRoundTripUs.</summary>
    public sealed class SessionLink
    {
        public LinkState State;
        public int? MsSinceHeard;
        public int TimeoutsInARow;
        public int Dropped;
        public int Refused;
        public int Unmatched;
        public int Sent;
        public int Resent;
        public int AnsweredFirst;
        public int AnsweredAfterResend;
        public int TimedOut;
        public int? RoundTripUs;
        public int? SmoothedRoundTripUs;
        public int? LeastRoundTripUs;
    }
}
