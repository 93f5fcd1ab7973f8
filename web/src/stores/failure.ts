// How a failure becomes the text an action shows. A native command rejects
// with its bare message text (a string); the cloud client, the preview mock
// and the actions themselves throw errors whose messages are meant for the user.

/** The text of any failure, whatever its form. */
export function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return '';
}

/** A failing native command shows the action's text; any other failure its own message. */
export function failureText(error: unknown, fallback: string): string {
  if (typeof error === 'string') return fallback;
  return messageOf(error) || fallback;
}
