// Talking to the application: every command goes through window.shell.invoke.

export function errorText(failure) {
  if (typeof failure === 'string' && failure) return failure;
  if (failure && typeof failure.message === 'string' && failure.message) return failure.message;
  return 'Something went wrong.';
}

export async function call(command, args) {
  try {
    return await window.shell.invoke(command, args || {});
  } catch (failure) {
    throw errorText(failure);
  }
}
