"""The asyncio session's own queue of pushed messages.

The wait handle stays signalled while a pushed message waits in the
library, so the loop that watches it takes every message out as it wakes
and keeps it here until receive() asks. The queue keeps the session's own
rules, so that a host sees the same messages whichever queue held them: at
most queue_depth messages and queue_bytes payload bytes, a full queue
dropping its oldest message (or, with drop_newest, the one coming), and a
message taken reporting in `dropped` every message dropped, by either
queue, since the previous one was taken."""
import collections
from typing import Deque, Optional

from .session import SessionMessage, Settings


class PushedQueue:
    def __init__(self, settings: Settings) -> None:
        self._depth, self._bytes_limit = settings.queue_depth, settings.queue_bytes
        self._drop_newest = settings.drop_newest
        self._messages: Deque[SessionMessage] = collections.deque()
        self._bytes = 0
        self._dropped_since_taken = 0
        self.dropped = 0  # messages this queue dropped, since it was made

    def __len__(self) -> int:
        return len(self._messages)

    def _has_room(self, length: int) -> bool:
        return len(self._messages) < self._depth and self._bytes + length <= self._bytes_limit

    def put(self, message: SessionMessage) -> None:
        """Queues a message the library handed over (its `dropped`: the
        library's drops since the previous one taken from it)."""
        self._dropped_since_taken += message.dropped
        length = len(message.data)
        while not self._has_room(length):
            self._dropped_since_taken += 1
            self.dropped += 1
            if self._drop_newest or not self._messages:
                return
            self._bytes -= len(self._messages.popleft().data)
        self._messages.append(message._replace(dropped=0))
        self._bytes += length

    def take(self) -> Optional[SessionMessage]:
        """The oldest message, or None when none waits."""
        if not self._messages:
            return None
        message = self._messages.popleft()
        self._bytes -= len(message.data)
        dropped, self._dropped_since_taken = self._dropped_since_taken, 0
        return message._replace(dropped=dropped)

    def clear(self) -> None:
        self._messages.clear()
        self._bytes = 0
