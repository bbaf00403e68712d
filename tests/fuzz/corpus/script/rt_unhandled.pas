program rt_unhandled;

procedure Deep(n: Integer);
begin
  if n = 0 then
    raise EConvertError.Create('deep failure');
  Deep(n - 1);
end;

begin
  try
    Deep(3);
  finally
    WriteLn('cleanup');
  end;
end.
