// The song waiting for the delete confirmation, held by the main window.

import { create } from 'zustand';
import type { Song } from '../types';

export const usePendingDelete = create<{ song: Song | null }>(() => ({ song: null }));

export const setPendingDelete = (song: Song | null) => usePendingDelete.setState({ song });
