// Answers to superseded requests must not replace newer ones: each request
// takes a ticket, and only the newest ticket's answer is taken.

export interface Latest {
  /** A ticket for a new request; every older ticket is superseded. */
  next(): number;
  isLatest(ticket: number): boolean;
  /** Supersedes every ticket handed out so far. */
  cancel(): void;
}

export function latestOnly(): Latest {
  let current = 0;
  return {
    next: () => ++current,
    isLatest: (ticket) => ticket === current,
    cancel: () => {
      current += 1;
    },
  };
}
