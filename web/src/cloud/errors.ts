/** The cloud API client's error: the message is ready to show to the user. */
export class CloudApiError extends Error {
  status: number;
  code?: number;

  constructor(message: string, status: number, code?: number) {
    super(message);
    this.name = 'CloudApiError';
    this.status = status;
    if (code !== undefined) this.code = code;
  }
}
