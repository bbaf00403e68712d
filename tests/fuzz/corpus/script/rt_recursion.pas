program rt_recursion; { nofpc: the bound on nested calls is the engine's }
function Forever(n: Integer): Integer;
begin
  Result := Forever(n + 1);
end;

begin
  try
    Forever(0);
  except
    WriteLn('a stack overflow is not catchable');
  end;
end.
