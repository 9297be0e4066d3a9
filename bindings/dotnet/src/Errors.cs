// The kit's exceptions, one per kind of failure, shared by every client.
using System;

namespace Tavrix
{
    public class TavrixException : Exception
    {
        /// <summary>The session build's result that raised it (a negative
        /// SessionResult); null when the kit raised it itself.</summary>
        public readonly int? Result;

        public TavrixException(string message) : base(message) { }
        public TavrixException(string message, int? result) : base(message) { Result = result; }
    }

    /// <summary>-1 from a registration, read or write: no (acceptable) answer
    /// in time.</summary>
    public class NoAnswerException : TavrixException
    {
        public NoAnswerException(string message) : base(message) { }
        public NoAnswerException(string message, int? result) : base(message, result) { }
    }

    /// <summary>0 where 0 is a refusal: the library was already running a
    /// request of that kind, made by code outside these clients (calls through
    /// them wait their turn instead). Nothing was sent.</summary>
    public class RefusedException : TavrixException
    {
        public RefusedException(string message) : base(message) { }
    }

    /// <summary>A call before Connect succeeded or after Close: thrown at once,
    /// nothing was sent.</summary>
    public class NotConnectedException : TavrixException
    {
        public NotConnectedException(string message) : base(message) { }
        public NotConnectedException(string message, int? result) : base(message, result) { }
    }

    /// <summary>-1 from Mem_Connect: no endpoint on the local port (or, threaded
    /// build, no receiver thread).</summary>
    public class ConnectFailedException : TavrixException
    {
        public ConnectFailedException(string message) : base(message) { }
        public ConnectFailedException(string message, int? result) : base(message, result) { }
    }

    /// <summary>-1 from Mem_TransData: the system did not send the data
    /// message.</summary>
    public class SendFailedException : TavrixException
    {
        public SendFailedException(string message) : base(message) { }
        public SendFailedException(string message, int? result) : base(message, result) { }
    }

    /// <summary>TAVRIX_BUSY from a session: the call waited for its turn (a
    /// registration, an overlapping write, a free request slot) and its time
    /// limit ended first. Nothing was sent.</summary>
    public class BusyException : TavrixException
    {
        public BusyException(string message) : base(message) { }
        public BusyException(string message, int? result) : base(message, result) { }
    }

    /// <summary>TAVRIX_CLOSED: a call on a session after Close (or Dispose),
    /// also a call that was waiting in another thread when it closed.</summary>
    public class ClosedException : NotConnectedException
    {
        public ClosedException(string message) : base(message) { }
        public ClosedException(string message, int? result) : base(message, result) { }
    }

    /// <summary>TAVRIX_BAD_ARGUMENT from the session build: an argument the
    /// library turned away. Result is the library's result.</summary>
    public class BadArgumentException : ArgumentException
    {
        public readonly int? Result;

        public BadArgumentException(string message, string paramName, int? result) : base(message, paramName)
        {
            Result = result;
        }
    }
}
